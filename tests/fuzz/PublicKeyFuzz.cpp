// Public keys: any text either loads as a key with a non-zero modulus or is
// refused; a loaded key decrypts the input's bytes to a whole block (256 bytes, or
// up to the modulus's size when that is larger) or to the tail of a 256-byte block
// whose type-1 padding was removed.

#include "TidewellKeelsonUpdater/Crypto/RSAPublicKey.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

using tidewell::RSAPublicKey;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = RSAPublicKey::load(text);
    if (!key)
        return 0;
    const BIGNUM* modulus = key->key().modulus();
    const BIGNUM* exponent = key->key().exponent();
    if (BN_is_zero(modulus))
        std::abort();
    // Keys far beyond real sizes make each power take seconds without reaching new code.
    if (BN_num_bits(modulus) > 4096 || BN_num_bits(exponent) > 4096)
        return 0;

    auto block = key->decrypt(std::span(data, std::min<std::size_t>(size, 512)));
    if (!block)
        std::abort();
    const std::size_t largestBlock = std::max<std::size_t>(256, static_cast<std::size_t>(BN_num_bytes(modulus)));
    // Only a 256-byte block can be stripped (a longer one has no leading zero), and
    // stripping takes at least its 00 01 and the zero that ends the padding.
    const bool whole = block->size() >= 256 && block->size() <= largestBlock;
    if (!whole && block->size() > 253)
        std::abort();
    return 0;
}
