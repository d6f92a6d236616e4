// Arbitrary bytes as a stored bundle record: decoding must fail with a CodingError or
// give a record whose persisted form reads back to the same fields.

#include "TidewellKeelsonUpdater/Bundles/BundleRecordJson.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool sameStoredFields(const tidewell::BundleInfo& a, const tidewell::BundleInfo& b)
{
    return a.downloaded() == b.downloaded() && a.id() == b.id() && a.version() == b.version() &&
        a.checksum() == b.checksum() && a.status() == b.status();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<tidewell::BundleInfo> record;
    try {
        record = tidewell::decodeBundleRecord(text);
    } catch (const keelson::CodingError&) {
        return 0;
    }
    try {
        std::string written = tidewell::encodeBundleRecord(*record);
        if (!sameStoredFields(tidewell::decodeBundleRecord(written), *record)) {
            std::fprintf(stderr, "a record does not read back the same: %s\n", written.c_str());
            std::abort();
        }
    } catch (const keelson::CodingError& error) {
        std::fprintf(stderr, "a decoded record does not write and read back: %s\n", error.what());
        std::abort();
    }
    return 0;
}
