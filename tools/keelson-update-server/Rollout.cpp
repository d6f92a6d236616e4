/*
 * Decides from a hash alone, with nothing stored, whether a device belongs to a partial rollout:
 * placeOf gives the device's place for a version and inRollout compares it with the percentage's
 * share.
 */
#include "Rollout.h"

#include "Platform/Base/Fatal.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace update_server {

namespace {

std::uint64_t placeOf(std::string_view deviceId, std::string_view version)
{
    const std::string key = std::string(deviceId) + ":" + std::string(version);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        platform::fatal("SHA-256 is not available");
    std::uint64_t place = 0;
    // The first byte ends up highest: 0x01 then 0x02 gives 0x0102.
    for (int index = 0; index < 8; ++index)
        place = place << 8 | digest[index];
    return place;
}

} // namespace

bool inRollout(std::string_view deviceId, std::string_view version, double percent)
{
    if (percent >= 100)
        return true;
    // Written as a negation so that NaN is refused too.
    if (!(percent > 0) || deviceId.empty())
        return false;
    // Below 2^64 for every percent under 100; long double holds all 64 bits.
    const auto bound = static_cast<std::uint64_t>(std::ldexp(static_cast<long double>(percent) / 100, 64));
    // At 25 percent the bound is 2^62, so places 0 to 2^62 - 1 are in.
    return placeOf(deviceId, version) < bound;
}

} // namespace update_server
