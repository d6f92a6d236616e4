// Decrypting downloaded archives in place, their checksums and the verification
// rule, with real AES and RSA keys.

#include "TidewellKeelsonUpdater/Bundles/BundleId.h"
#include "TidewellKeelsonUpdater/Core/CustomError.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "TidewellKeelsonUpdater/Download/ArchiveVerification.h"

#include "Platform/Text/Base64.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestZip.h"
#include "tests/support/UpdateServerKey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>

namespace fs = std::filesystem;
using platform::Base64;
using platform::Bytes;
using testing::HasSubstr;
using testing::Not;
using testing_support::printedBy;
using testing_support::readFileText;
using testing_support::writeFileText;
using tidewell::CryptoCipher;
using tidewell::CustomError;
using tidewell::Logger;

namespace {

// The static is built on the first call and handed out by reference, so one key pair serves every
// test that calls this. The session key and the PEM given to one decryptFile call have to come
// from the same pair, or the AES key could not be recovered.
const testing_support::UpdateServerKey& serverKey()
{
    static const testing_support::UpdateServerKey key;
    return key;
}

// Works out the expected digest in one call over bytes held in memory, independently of
// calcChecksum, which is then compared with it.
std::string sha256Hex(const std::string& bytes)
{
    // The buffer has room for the largest digest OpenSSL offers. EVP_Digest sets length to the
    // bytes really written, 32 for SHA-256, and the loop stops there, giving 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two digits and the terminating zero. The "%02x" keeps leading zeros, so byte 10 becomes "0a"
    // and not "a".
    char pair[3];
    for (unsigned int index = 0; index < length; ++index) {
        std::snprintf(pair, sizeof pair, "%02x", digest[index]);
        hex += pair;
    }
    return hex;
}

// GoogleTest builds a new fixture for each test, so tests don't share a folder. The file at file()
// is both input and output: tests write ciphertext there and look at the same path after
// decryptFile.
class ArchiveCryptoTest : public testing::Test {
protected:
    fs::path file() const { return folder.path() / "package.tmp"; }

    testing_support::TemporaryDirectory folder;
    Logger logger{"✨  TidewellUpdater"};
    // These are 100019 bytes, 3 more than a multiple of 16, so the last AES block is partly
    // padding. The distinct ending makes lost or leftover bytes at the end show up in a
    // comparison.
    const std::string plain = std::string(100000, 'z') + "the end of a bundle";
};

TEST_F(ArchiveCryptoTest, DecryptsWithTheAesKeyOfTheSessionKey)
{
    auto encrypted = testing_support::encryptWithFreshKey(plain);
    writeFileText(file(), encrypted.bytes);

    // Decryption gets only the public PEM; the AES key inside the session key was encrypted with
    // the private half, so the public half is enough to recover it.
    CryptoCipher::decryptFile(file(), serverKey().publicKeyPem(),
                              serverKey().sessionKey(encrypted.iv, encrypted.aesKey), logger);

    EXPECT_EQ(readFileText(file()), plain);
}

// One input for which decryptFile must return quietly: no exception, one log line, file unchanged.
struct Skipped {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* what;
    bool withPublicKey;
    std::string sessionKey; // "<session>" stands for a valid one
};

class DecryptionSkippedTest : public ArchiveCryptoTest, public testing::WithParamInterface<Skipped> {};

TEST_P(DecryptionSkippedTest, LeavesTheFileAsItIs)
{
    auto encrypted = testing_support::encryptWithFreshKey(plain);
    writeFileText(file(), encrypted.bytes);
    // The IV and AES key are new in each run, while the parameters are fixed beforehand. That is
    // why a parameter holds a marker that is exchanged for the real session key here.
    std::string valid = serverKey().sessionKey(encrypted.iv, encrypted.aesKey);
    std::string sessionKey = GetParam().sessionKey == "<session>" ? valid : GetParam().sessionKey;

    std::string printed = printedBy([&] {
        CryptoCipher::decryptFile(file(), GetParam().withPublicKey ? serverKey().publicKeyPem() : "", sessionKey,
                                  logger);
    });

    EXPECT_THAT(printed, HasSubstr("Encryption not set, no public key or session, ignored"));
    // Compared with the ciphertext, not the plain text: skipping must not rewrite or empty the
    // file.
    EXPECT_EQ(readFileText(file()), encrypted.bytes);
}

// The first two cases each leave out one of the two inputs. The last two show that a session key
// counts only with exactly two parts around one colon: one part or three is treated like no
// session key at all.
INSTANTIATE_TEST_SUITE_P(Keys, DecryptionSkippedTest,
                         testing::Values(Skipped{"NoPublicKey", false, "<session>"}, Skipped{"NoSessionKey", true, ""},
                                         Skipped{"NoColon", true, "AAAAAAAAAAAAAAAAAAAAAA=="},
                                         Skipped{"ThreeParts", true, "AAAAAAAAAAAAAAAAAAAAAA==:AAAA:AAAA"}),
                         [](const auto& info) { return std::string(info.param.what); });

// The session key is valid and only the PEM's format differs. The refusal is logged but not
// thrown, so the call returns normally.
TEST_F(ArchiveCryptoTest, AKeyThatIsNotPkcs1IsRefusedWithoutDecrypting)
{
    auto encrypted = testing_support::encryptWithFreshKey(plain);
    writeFileText(file(), encrypted.bytes);

    std::string printed = printedBy([&] {
        CryptoCipher::decryptFile(file(), serverKey().publicKeyPem("SubjectPublicKeyInfo"),
                                  serverKey().sessionKey(encrypted.iv, encrypted.aesKey), logger);
    });

    EXPECT_THAT(printed, HasSubstr("The public key is not a valid RSA Public key"));
    // This line belongs to the failures that throw, so its absence tells a refusal from a failed
    // decryption.
    EXPECT_THAT(printed, Not(HasSubstr("decryptFile fail")));
    EXPECT_EQ(readFileText(file()), encrypted.bytes);
}

// One input that passes the first checks and then fails at a later step, with the log line that
// step must print.
struct Failure {
    const char* what;
    // The file's bytes and the session key, from a fresh encryption of the test's plain text.
    std::function<std::pair<std::optional<std::string>, std::string>(const testing_support::EncryptedArchive&)> make;
    std::string line;
};

class DecryptionFailureTest : public ArchiveCryptoTest, public testing::WithParamInterface<Failure> {};

TEST_P(DecryptionFailureTest, LogsItsLineAndThrowsCannotDecode)
{
    auto [bytes, sessionKey] = GetParam().make(testing_support::encryptWithFreshKey(plain));
    // No bytes means that the file is never created, which differs from an empty string, for which
    // an empty file is written.
    if (bytes)
        writeFileText(file(), *bytes);

    std::string printed = printedBy([&] {
        try {
            CryptoCipher::decryptFile(file(), serverKey().publicKeyPem(), sessionKey, logger);
            // Reached only if nothing was thrown; without it a decryption that wrongly succeeds
            // would be noticed only through the log.
            ADD_FAILURE() << "decrypted";
        } catch (const CustomError& failure) {
            EXPECT_EQ(failure.kind(), CustomError::Kind::cannotDecode);
        }
    });

    EXPECT_THAT(printed, HasSubstr(GetParam().line));
    EXPECT_THAT(printed, HasSubstr("decryptFile fail"));
    // A failure must leave the encrypted bytes as they were. With a missing file there is nothing
    // to compare.
    if (bytes) {
        EXPECT_EQ(readFileText(file()), *bytes);
    }
}

using Encrypted = testing_support::EncryptedArchive;

INSTANTIATE_TEST_SUITE_P(
    Steps, DecryptionFailureTest,
    testing::Values(Failure{"ShortIv",
                            [](const Encrypted& e) {
                                // Eight bytes are valid Base64 once encoded, so this gets past
                                // decoding and stops at the length check.
                                return std::pair(std::optional(e.bytes), serverKey().sessionKey(Bytes(8, 1), e.aesKey));
                            },
                            "IV data has invalid length: 8, expected 16"},
                    Failure{"IvNotBase64",
                            [](const Encrypted& e) {
                                // The key part is valid, so only the asterisk, which is outside
                                // the Base64 alphabet, can cause the failure.
                                return std::pair(std::optional(e.bytes),
                                                 "not*base64:" + Base64::encode(serverKey().privateEncrypt(e.aesKey)));
                            },
                            "Cannot decode sessionKey IV not*base64"},
                    Failure{"KeyNotBase64",
                            [](const Encrypted& e) {
                                return std::pair(std::optional(e.bytes), Base64::encode(e.iv) + ":%%%");
                            },
                            "Cannot decode sessionKey data %%%"},
                    Failure{"ShortAesKey",
                            [](const Encrypted& e) {
                                // The short key goes through RSA unharmed; its length can be
                                // checked only after the session key has been decrypted.
                                return std::pair(std::optional(e.bytes), serverKey().sessionKey(e.iv, Bytes(8, 2)));
                            },
                            "Decrypted session key has invalid length: 8, expected 16"},
                    Failure{"NotWholeBlocks",
                            [](const Encrypted& e) {
                                // One whole block of 16 bytes and 1 byte more. CBC ciphertext has
                                // to be a multiple of 16 bytes, so AES itself reports the failure.
                                return std::pair(std::optional(e.bytes.substr(0, 17)),
                                                 serverKey().sessionKey(e.iv, e.aesKey));
                            },
                            "AES decryption failed with status: 0"},
                    Failure{"EmptyFile",
                            [](const Encrypted& e) {
                                return std::pair(std::optional(std::string()), serverKey().sessionKey(e.iv, e.aesKey));
                            },
                            "Encrypted file data is empty"},
                    Failure{"MissingFile",
                            [](const Encrypted& e) {
                                return std::pair(std::optional<std::string>(), serverKey().sessionKey(e.iv, e.aesKey));
                            },
                            "Failed to read encrypted data: "},
                    Failure{"NothingInside",
                            [](const Encrypted& e) {
                                // Padding turns an empty text into a full block, so the file has
                                // content and decrypts correctly, but to zero bytes. That is
                                // refused with a line other than the one for an empty file.
                                return std::pair(std::optional(testing_support::aes128CbcEncrypt("", e.aesKey, e.iv)),
                                                 serverKey().sessionKey(e.iv, e.aesKey));
                            },
                            "Decrypted data is empty"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ArchiveCryptoTest, ChecksumsSpanChunksAndMissingFilesGiveNothing)
{
    // Two 5 MiB chunks and a few bytes more.
    std::string bytes(10 * 1024 * 1024 + 3, '\0');
    // The pattern repeats every 251 bytes, which does not divide the chunk size: the first chunk
    // starts with 0 and the second with 207. Chunks that were swapped or read twice would
    // therefore change the digest.
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<char>(index * 131 % 251);
    writeFileText(file(), bytes);
    writeFileText(folder.path() / "empty", "");
    writeFileText(folder.path() / "abc", "abc");

    EXPECT_EQ(CryptoCipher::calcChecksum(file(), logger), sha256Hex(bytes));
    // An empty file still has a digest of 64 digits; only a file that can't be opened gives an
    // empty string, as checked below.
    EXPECT_EQ(CryptoCipher::calcChecksum(folder.path() / "empty", logger),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(CryptoCipher::calcChecksum(folder.path() / "abc", logger),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string printed = printedBy([&] { EXPECT_EQ(CryptoCipher::calcChecksum(folder.path() / "none", logger), ""); });
    EXPECT_THAT(printed, HasSubstr("Cannot open file for checksum: " + (folder.path() / "none").string() + " "));
}

TEST_F(ArchiveCryptoTest, AnArchiveMatchesOnlyTheChecksumTheServerAnnounced)
{
    std::string checksum = sha256Hex(plain);
    tidewell::BundleInfo bundle("AbCdE12345", "1.0", tidewell::BundleStatus::PENDING, "2024-01-02T03:04:05.006Z",
                                checksum);
    std::string pem = serverKey().publicKeyPem();

    // With a public key the announced value is the encrypted checksum; with an empty one, as in
    // the next check, it is compared as plain hex.
    EXPECT_TRUE(tidewell::archiveChecksumMatches(bundle, serverKey().encryptedChecksum(checksum), pem, logger));
    EXPECT_TRUE(tidewell::archiveChecksumMatches(bundle, checksum, "", logger));
    // This value decrypts without trouble but holds the digest of other bytes, so the answer is
    // false and not an exception.
    EXPECT_FALSE(
        tidewell::archiveChecksumMatches(bundle, serverKey().encryptedChecksum(sha256Hex("other")), pem, logger));
    // Two empty checksums are equal as text, yet they must not count as a match.
    EXPECT_FALSE(tidewell::archiveChecksumMatches(bundle.setChecksum(""), "", "", logger));
    // A value that can't be decoded throws instead of returning false, so callers have to handle
    // both outcomes.
    EXPECT_THROW(tidewell::archiveChecksumMatches(bundle, "not base64!", pem, logger), CustomError);
}

TEST(BundleIdTest, TenCharactersOfTheAlphabetFreshEachTime)
{
    std::set<std::string> ids;
    for (int round = 0; round < 200; ++round) {
        std::string id = tidewell::randomBundleId();
        ASSERT_EQ(id.size(), 10u);
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have.
        for (char character : id)
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(character))) << id;
        ids.insert(id);
    }
    // The set drops duplicates, so one repeated identifier would leave fewer than 200.
    EXPECT_EQ(ids.size(), 200u);
}

} // namespace
