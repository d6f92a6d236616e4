/*
 * Hashes a file of any length with a fixed amount of memory. calcChecksum reads into one reused
 * buffer, feeds each piece to a SHA-256 context in file order, and passes the finished digest to
 * lowerHex for its text form.
 */
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace tidewell {

namespace {

constexpr std::size_t checksumChunkSize = 5 * 1024 * 1024;

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string lowerHex(const unsigned char* bytes, unsigned int count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (unsigned int index = 0; index < count; ++index) {
        // High half first, so the byte 0x3f becomes "3f" and the 32 bytes of a SHA-256 digest
        // become 64 characters.
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 0xf];
    }
    return text;
}

} // namespace

std::string CryptoCipher::calcChecksum(const std::filesystem::path& file, Logger& logger)
{
    int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        logger.error("Cannot open file for checksum: " + file.string() + " " + std::strerror(errno));
        return "";
    }
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    // Left uninitialised: zero-filling 5 MiB costs more than hashing a small file.
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[checksumChunkSize]);
    for (;;) {
        ssize_t count = ::read(descriptor, chunk.get(), checksumChunkSize);
        // A signal interrupted the read before it delivered data, so trying again skips no bytes.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            logger.error(std::string("Error reading file: ") + std::strerror(errno));
            break;
        }
        if (count == 0)
            break;
        // Hashes only the bytes just read, as the buffer's tail may still hold an earlier chunk: a
        // 12 MiB file read in full chunks gives 5, 5 and 2 MiB.
        EVP_DigestUpdate(context.get(), chunk.get(), static_cast<std::size_t>(count));
    }
    if (::close(descriptor) != 0)
        logger.error(std::string("Error closing file: ") + std::strerror(errno));
    // Sized for the largest digest EVP supports; length receives the part in use.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return lowerHex(digest, length);
}

} // namespace tidewell
