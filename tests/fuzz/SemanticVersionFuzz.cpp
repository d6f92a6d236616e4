// Semantic versions: an accepted text is written back exactly as it was read, the
// written text reads back as an equal version, and the order is consistent with
// the parts it compares.

#include "Platform/Text/SemanticVersion.h"

#include <cstdlib>
#include <string_view>

using platform::SemanticVersion;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Two versions from one input, split at the first space.
    auto space = text.find(' ');
    auto first = SemanticVersion::parse(text.substr(0, space));
    if (!first)
        return 0;
    if (first->toString() != text.substr(0, space))
        std::abort();
    if (space == std::string_view::npos)
        return 0;
    auto second = SemanticVersion::parse(text.substr(space + 1));
    if (!second)
        return 0;
    const auto& a = *first;
    const auto& b = *second;
    if ((a < b) != (b > a) || (a == b) != (b == a) || ((a < b) + (a == b) + (a > b)) != 1)
        std::abort();
    // Equal precedence means equal numbers and pre-release identifiers.
    if (a == b &&
        (a.major() != b.major() || a.minor() != b.minor() || a.patch() != b.patch() ||
         a.preRelease() != b.preRelease()))
        std::abort();
    return 0;
}
