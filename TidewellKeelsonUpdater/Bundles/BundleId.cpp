#include "TidewellKeelsonUpdater/Bundles/BundleId.h"

#include "Platform/Base/SystemRandom.h"

#include <string_view>

namespace tidewell {

std::string randomBundleId()
{
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string id(10, ' ');
    for (char& character : id)
        character = alphabet[platform::SystemRandom::uniform(static_cast<std::uint32_t>(alphabet.size()))];
    return id;
}

} // namespace tidewell
