/*
 * Encrypts one release's data and words the texts a device needs to undo it. The constructor draws
 * the IV and AES key once and builds the session key text from them. encrypt() and encryptFile()
 * both work through a Stream, which starts from the session's key and IV, takes chunks in order
 * through update() and is closed by one finish().
 */
#include "tools/keelson-bundle/SessionEncryption.h"

#include "Platform/Text/Base64.h"
#include "tools/keelson-bundle/ProgressBar.h"
#include "tools/keelson-bundle/ToolError.h"

#include <openssl/rand.h>

#include <fstream>
#include <limits>

namespace bundletool {

namespace {

SessionEncryption::Block randomBlock()
{
    SessionEncryption::Block block;
    // The block is uninitialised until this call fills it, so a failed draw must throw and not
    // return it.
    if (RAND_priv_bytes(block.data(), static_cast<int>(block.size())) != 1)
        inputOutputError("the system's random source gave no bytes");
    return block;
}

} // namespace

// Keeps a reference to the RSA key, not a copy: the key must outlive the session, since
// encryptedChecksum() uses it later. The IV goes into the text readable; the 16-byte AES key goes
// in as a 256-byte encrypted block.
SessionEncryption::SessionEncryption(const RsaPrivateKey& key) : key_(key), iv_(randomBlock()), aesKey_(randomBlock())
{
    sessionKeyText_ = platform::Base64::encode(iv_) + ":" + platform::Base64::encode(key_.privateEncrypt(aesKey_));
}

std::string SessionEncryption::encryptedChecksum(std::string_view sha256Hex) const
{
    // Decoding hexadecimal as base64 is intended: hex digits are all base64 letters, so 64 of them
    // give 48 bytes, not 32, and encoding those 48 bytes gives the same 64 characters back. 48
    // bytes also fit privateEncrypt()'s limit of 245.
    auto bytes = platform::Base64::decode(sha256Hex);
    if (!bytes)
        inputOutputError("not a hexadecimal SHA-256: " + std::string(sha256Hex));
    return platform::Base64::encode(key_.privateEncrypt(*bytes));
}

// The result is always longer than the input, by 1 to 16 bytes: 20 bytes give 16 from update() and
// 16 from finish(), 32 in all, and empty input gives one block of padding.
std::string SessionEncryption::encrypt(std::span<const std::uint8_t> plain) const
{
    Stream stream(*this);
    std::string cipher = stream.update(plain);
    return cipher + stream.finish();
}

SessionEncryption::Stream::Stream(const SessionEncryption& session)
    : context_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free)
{
    // PKCS#7 padding is OpenSSL's default, so nothing turns it on here; finish() depends on it.
    if (!context_ ||
        EVP_EncryptInit_ex(context_.get(), EVP_aes_128_cbc(), nullptr, session.aesKey_.data(), session.iv_.data()) != 1)
        inputOutputError("cannot start AES-128-CBC");
}

std::string SessionEncryption::Stream::update(std::span<const std::uint8_t> chunk)
{
    // EVP_EncryptUpdate counts in int: no web file comes near that size.
    if (chunk.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 16))
        inputOutputError("a file too large to encrypt in one piece");
    // Up to 15 bytes held back from earlier chunks can come out with this one, so the output may
    // be longer than the chunk: 10 held bytes and a chunk of 22 give 32. The string is cut to the
    // real count afterwards.
    std::string cipher(chunk.size() + 16, '\0');
    int written = 0;
    if (EVP_EncryptUpdate(context_.get(), reinterpret_cast<unsigned char*>(cipher.data()), &written, chunk.data(),
                          static_cast<int>(chunk.size())) != 1)
        inputOutputError("AES-128-CBC encryption failed");
    cipher.resize(static_cast<std::size_t>(written));
    return cipher;
}

std::string SessionEncryption::Stream::finish()
{
    // The 0 to 15 bytes still held are padded to exactly one block; the stream takes no more data
    // after this.
    std::string last(16, '\0');
    int written = 0;
    if (EVP_EncryptFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(last.data()), &written) != 1)
        inputOutputError("AES-128-CBC encryption failed");
    last.resize(static_cast<std::size_t>(written));
    return last;
}

void encryptFile(const std::filesystem::path& plain, const std::filesystem::path& encrypted,
                 const SessionEncryption& session)
{
    std::ifstream in(plain, std::ios::binary);
    std::ofstream out(encrypted, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        inputOutputError("cannot encrypt " + plain.string() + " into " + encrypted.string());
    ProgressBar progress("Encrypting", std::filesystem::file_size(plain));
    SessionEncryption::Stream stream(session);
    std::string chunk(1 << 20, '\0');
    // The read that meets the end of the file fails but still delivers its bytes, so gcount() is
    // used before the stream is tested again. A file of exactly 1 MiB takes a second read of 0
    // bytes, which adds nothing.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        out << stream.update(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), count));
        progress.advance(count);
    }
    out << stream.finish();
    // Closing flushes, so a full disk shows in the test below. The input has its fail bit set
    // after a normal end, which is why only bad() is asked there.
    out.close();
    if (in.bad() || !out)
        inputOutputError("cannot encrypt " + plain.string() + " into " + encrypted.string());
}

} // namespace bundletool
