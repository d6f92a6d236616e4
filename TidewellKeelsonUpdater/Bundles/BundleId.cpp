/*
 * Draws new bundle ids and recognises names of that shape; both functions share one alphabet and
 * one length, so a drawn id passes the test.
 */
#include "TidewellKeelsonUpdater/Bundles/BundleId.h"

#include "Platform/Base/SystemRandom.h"

#include <algorithm>

namespace tidewell {

namespace {

constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t idLength = 10;

} // namespace

std::string randomBundleId()
{
    std::string id(idLength, ' ');
    for (char& character : id)
        character = alphabet[platform::SystemRandom::uniform(static_cast<std::uint32_t>(alphabet.size()))];
    return id;
}

bool hasBundleIdShape(std::string_view name)
{
    // Without the length test an empty name would pass, because all_of is true for an empty range.
    return name.size() == idLength &&
        std::all_of(name.begin(), name.end(), [](char c) { return alphabet.find(c) != std::string_view::npos; });
}

} // namespace tidewell
