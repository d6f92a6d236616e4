#pragma once

// The updater's cryptography around the server's public key.
//
// One member per source file, all in Crypto/:
//   CryptoCipher.cpp                decryptChecksum
//   CryptoCipherChecksum.cpp        calcChecksum
//   CryptoCipherFileDecryption.cpp  decryptFile, decryptFileInto

#include "TidewellKeelsonUpdater/Core/Logger.h"

#include <filesystem>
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

    // Lower-case hexadecimal SHA-256 of the file's bytes, read in 5 MiB chunks; the
    // empty text when the file cannot be opened.
    static std::string calcChecksum(const std::filesystem::path& file, Logger& logger);

    // Decrypts an archive in place with the AES key of the session key ("<IV in
    // base64>:<AES key encrypted with the server's private key, in base64>"). With
    // no public key or no two-part session key the file stays as it is. Every
    // failure is logged and thrown as CustomError::Kind::cannotDecode.
    static void decryptFile(const std::filesystem::path& file, std::string_view publicKey, std::string_view sessionKey,
                            Logger& logger);
    // The same, written (atomically) to destination while file stays as it is, so a
    // process that dies half-way still has its input. False, writing nothing, when
    // the encryption is not set.
    static bool decryptFileInto(const std::filesystem::path& file, const std::filesystem::path& destination,
                                std::string_view publicKey, std::string_view sessionKey, Logger& logger);
};

} // namespace tidewell
