#pragma once

// The updater's cryptography around the server's public key.

#include "TidewellKeelsonUpdater/Logger.h"

#include <string>
#include <string_view>

namespace tidewell {

class CryptoCipher {
public:
    CryptoCipher() = delete;

    // The checksum the server encrypted with its private key, decrypted with the
    // public key and given back as base64. An empty public key means no encryption:
    // the checksum comes back as it is. Every failure is logged and thrown as
    // CustomError::Kind::cannotDecode.
    static std::string decryptChecksum(std::string_view checksum, std::string_view publicKey, Logger& logger);
};

} // namespace tidewell
