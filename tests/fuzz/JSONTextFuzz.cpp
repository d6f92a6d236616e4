// Arbitrary bytes as JSON text: parsing never crashes, and whatever parses writes
// out and reads back as the same value.

#include "Keelson/JS/JSONText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = keelson::parseJSON(text);
    if (!parsed)
        return 0;
    auto written = keelson::writeJSON(*parsed);
    if (!written) {
        std::fprintf(stderr, "parsed but cannot be written: %s\n", written.error().c_str());
        std::abort();
    }
    auto reparsed = keelson::parseJSON(*written);
    if (!reparsed || !(*reparsed == *parsed)) {
        std::fprintf(stderr, "round trip changed the value: %s\n", written->c_str());
        std::abort();
    }
    return 0;
}
