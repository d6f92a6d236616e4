/*
 * Streams the listed files into a new zip archive, one after another, and reports progress as the
 * bytes go in. writeZip opens a ZipArchive, calls add for each file in list order and then close,
 * which completes the archive. A failed step throws, and the destructor then releases the handle
 * that close never reached.
 */
#include "tools/keelson-bundle/ZipWriter.h"

#include "tools/keelson-bundle/ProgressBar.h"
#include "tools/keelson-bundle/ToolError.h"

#include <minizip/zip.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sys/stat.h>

namespace bundletool {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t chunkSize = 1 << 20;
// "Made by" Unix (3) with zip 2.0: readers then take the mode from the high half
// of the external attributes.
constexpr uLong madeByUnix = (3u << 8) | 20u;

zip_fileinfo entryInfo(const WebFile& file)
{
    const std::time_t time =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(file.modified)));
    std::tm local{};
    localtime_r(&time, &local);
    zip_fileinfo info{};
    // Zip dates start in 1980; anything older is stored as its first day.
    if (local.tm_year < 80)
        local = std::tm{.tm_sec = 0, .tm_min = 0, .tm_hour = 0, .tm_mday = 1, .tm_mon = 0, .tm_year = 80};
    // std::tm counts years from 1900, so 80 becomes 1980. Months need no shift, since minizip
    // counts them from 0 as std::tm does.
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    // The file type and the nine permission bits go into the upper 16 bits: 0644 becomes 0100644,
    // which is 0x81A4, and is stored as 0x81A40000.
    const auto mode = static_cast<uLong>(S_IFREG | (static_cast<unsigned>(file.permissions) & 0777));
    info.external_fa = mode << 16;
    return info;
}

class ZipArchive {
public:
    explicit ZipArchive(const fs::path& archive)
        : path_(archive), zip_(zipOpen64(archive.c_str(), APPEND_STATUS_CREATE))
    {
        if (!zip_)
            inputOutputError("cannot create " + archive.string());
    }
    ~ZipArchive()
    {
        // The handle is still set only when close was not called, as after a throw from add. The
        // result is dropped because a destructor must not throw.
        if (zip_)
            zipClose(zip_, nullptr);
    }

    void add(const WebFile& file, ProgressBar& progress)
    {
        std::ifstream in(file.path, std::ios::binary);
        if (!in)
            inputOutputError("cannot read " + file.path.string());
        const zip_fileinfo info = entryInfo(file);
        // zip64 has to be chosen before any data is written. The limit itself counts as large,
        // because the format uses 0xffffffff to mark a size kept in the zip64 field: 4294967294
        // bytes give 0, 4294967295 give 1.
        const int zip64 = file.size >= 0xffffffffu ? 1 : 0;
        if (zipOpenNewFileInZip4_64(zip_, file.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                    madeByUnix, 0, zip64) != ZIP_OK)
            failed(file);
        std::string chunk(chunkSize, '\0');
        // A short last read sets the fail bit, yet gcount still tells what arrived, so the tail is
        // written before the loop ends. A file of 2.5 MiB goes in as 1, 1 and 0.5 MiB; an empty
        // one writes nothing.
        while (in) {
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            const auto count = static_cast<unsigned>(in.gcount());
            if (count > 0 && zipWriteInFileInZip(zip_, chunk.data(), count) != ZIP_OK)
                failed(file);
            progress.advance(count);
        }
        // End of file also ends the loop; only the bad bit marks a read error.
        if (in.bad())
            inputOutputError("cannot read " + file.path.string());
        if (zipCloseFileInZip(zip_) != ZIP_OK)
            failed(file);
        progress.advance(0, 1);
    }

    void close()
    {
        zipFile zip = zip_;
        // Cleared before zipClose so that the destructor does not close the same handle again when
        // the error below is thrown.
        zip_ = nullptr;
        if (zipClose(zip, nullptr) != ZIP_OK)
            inputOutputError("cannot finish " + path_.string());
    }

private:
    [[noreturn]] void failed(const WebFile& file)
    {
        inputOutputError("cannot write " + file.name + " into " + path_.string());
    }

    fs::path path_;
    zipFile zip_;
};

} // namespace

void writeZip(const fs::path& archive, const std::vector<WebFile>& files)
{
    ProgressBar progress("Zipping", totalSize(files), files.size());
    ZipArchive zip(archive);
    for (const WebFile& file : files)
        zip.add(file, progress);
    // Closing here rather than in the destructor lets a failure to finish the archive reach the
    // caller.
    zip.close();
}

} // namespace bundletool
