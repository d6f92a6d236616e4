// Arbitrary bytes as JSON text: reading must fail cleanly or give a value that writes
// and reads back equal.

#include "Platform/Store/PropertyValueJson.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform;
    auto read = propertyValueFromJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read) {
        if (read.error().domain != "platform.json" || read.error().offset > size)
            std::abort();
        return 0;
    }
    auto written = jsonFromPropertyValue(*read);
    if (!written) {
        std::fprintf(stderr, "a value read from JSON cannot be written: %s\n", written.error().message.c_str());
        std::abort();
    }
    auto reread = propertyValueFromJson(*written);
    if (!reread || !(*reread == *read)) {
        std::fprintf(stderr, "written JSON does not read back equal: %s\n", written->c_str());
        std::abort();
    }
    return 0;
}
