// Base64: whatever the decoder accepts re-encodes to the same text (the decoder is
// canonical), and every byte string survives encoding and decoding.

#include "Platform/Text/Base64.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = platform::Base64::decode(text)) {
        if (platform::Base64::encode(*decoded) != text)
            std::abort();
    }

    platform::Bytes bytes(data, data + size);
    auto roundTrip = platform::Base64::decode(platform::Base64::encode(bytes));
    if (!roundTrip || *roundTrip != bytes)
        std::abort();
    return 0;
}
