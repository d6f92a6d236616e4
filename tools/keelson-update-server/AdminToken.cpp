/*
 * Reads the admin token from a file and checks Authorization headers against it. Both sides of the
 * check go through sha256, so tokens of different lengths still compare as 32 bytes each.
 */
#include "AdminToken.h"

#include "Platform/Store/FileContents.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace update_server {

namespace {

constexpr std::size_t shortestToken = 16;

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view text)
{
    Digest digest{};
    if (EVP_Digest(text.data(), text.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    return digest;
}

} // namespace

std::string readAdminToken(const std::filesystem::path& file)
{
    auto text = platform::readWholeFile(file);
    if (!text)
        throw std::runtime_error("cannot read the admin token: " + text.error().message);
    std::string token = std::move(text).value();
    // Removes every line end at the back, so a file ending in "\r\n" works too; spaces stay part
    // of the token. A line break that remains lies inside the text and is refused below.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    if (token.size() < shortestToken || token.find_first_of("\r\n") != std::string::npos)
        throw std::runtime_error("the admin token file " + file.string() + " must hold one line of at least " +
                                 std::to_string(shortestToken) + " characters");
    return token;
}

bool bearsAdminToken(std::string_view authorization, const std::string& token)
{
    constexpr std::string_view scheme = "Bearer ";
    if (!authorization.starts_with(scheme))
        return false;
    const Digest given = sha256(authorization.substr(scheme.size()));
    const Digest expected = sha256(token);
    // CRYPTO_memcmp looks at all bytes wherever the first difference lies, and returns 0 for equal
    // ones.
    return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

} // namespace update_server
