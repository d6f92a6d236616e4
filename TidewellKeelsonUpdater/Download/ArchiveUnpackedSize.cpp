/*
 * Walks a zip's entry list with minizip and adds up the declared sizes, giving a total only if the
 * whole list could be read.
 */
#include "TidewellKeelsonUpdater/Download/ArchiveUnpackedSize.h"

#include <minizip/unzip.h>

#include <memory>

namespace tidewell {

namespace {

struct ZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};

} // namespace

std::optional<std::uint64_t> unpackedSize(const std::filesystem::path& archive)
{
    std::unique_ptr<void, ZipCloser> zip(unzOpen64(archive.c_str()));
    if (!zip)
        return std::nullopt;
    std::uint64_t total = 0;
    // Any status but end-of-list enters the body, so a failed step gives nullopt there, not a
    // partial sum.
    for (int status = unzGoToFirstFile(zip.get()); status != UNZ_END_OF_LIST_OF_FILE;
         status = unzGoToNextFile(zip.get())) {
        unz_file_info64 info{};
        if (status != UNZ_OK || unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return std::nullopt;
        // Entries of 100 and 50 bytes give 150.
        total += info.uncompressed_size;
    }
    return total;
}

} // namespace tidewell
