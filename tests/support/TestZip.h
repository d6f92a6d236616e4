#pragma once

// Real zip archives for the updater's tests, written with minizip.

#include <minizip/zip.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace testing_support {

struct ZipEntry {
    std::string name;
    std::string content;
    // A Unix mode with its file-type bits (S_IFREG | 0755, S_IFLNK | 0777): the entry
    // is then marked as made on Unix and carries it. Otherwise it is a DOS entry.
    std::optional<unsigned> unixMode;
    // Local wall-clock time, as zip stores it.
    int year = 2021, month = 3, day = 4, hour = 5, minute = 6, second = 8;
    bool stored = false; // no compression: the content lies in the archive as it is
};

// The time an entry's stored date means here.
inline std::time_t localTimeOf(const ZipEntry& entry)
{
    std::tm local{};
    local.tm_year = entry.year - 1900;
    local.tm_mon = entry.month - 1;
    local.tm_mday = entry.day;
    local.tm_hour = entry.hour;
    local.tm_min = entry.minute;
    local.tm_sec = entry.second;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

inline void writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries)
{
    zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        throw std::runtime_error("cannot create " + file.string());
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        info.tmz_date.tm_year = static_cast<unsigned>(entry.year);
        info.tmz_date.tm_mon = static_cast<unsigned>(entry.month - 1);
        info.tmz_date.tm_mday = static_cast<unsigned>(entry.day);
        info.tmz_date.tm_hour = static_cast<unsigned>(entry.hour);
        info.tmz_date.tm_min = static_cast<unsigned>(entry.minute);
        info.tmz_date.tm_sec = static_cast<unsigned>(entry.second);
        uLong madeBy = 0;
        if (entry.unixMode) {
            info.external_fa = static_cast<uLong>(*entry.unixMode) << 16;
            madeBy = (3u << 8) | 20u;
        }
        int method = entry.stored ? 0 : Z_DEFLATED;
        int level = entry.stored ? 0 : Z_DEFAULT_COMPRESSION;
        bool opened =
            zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level, 0,
                                    -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0) == ZIP_OK;
        bool written = opened &&
            zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())) == ZIP_OK;
        if (!written || zipCloseFileInZip(zip) != ZIP_OK) {
            zipClose(zip, nullptr);
            throw std::runtime_error("cannot write entry " + entry.name);
        }
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        throw std::runtime_error("cannot close " + file.string());
}

inline std::string readFileText(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

inline void writeFileText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The archive's bytes.
inline std::string zipBytes(const std::filesystem::path& scratch, const std::vector<ZipEntry>& entries)
{
    writeZip(scratch, entries);
    std::string bytes = readFileText(scratch);
    std::filesystem::remove(scratch);
    return bytes;
}

} // namespace testing_support
