/*
 * Checks reading an RSA public key from PEM text, the public-key operation with its padding
 * removal, and the checksum decryption built on both. ServerKey plays the update server: it signs
 * with a real private key and exports the matching public key, and OpenSSL's own numbers serve as
 * the reference. The decrypt tests use small or artificial keys instead, so that the expected
 * blocks can be written by hand.
 */
#include "TidewellKeelsonUpdater/Core/CustomError.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "TidewellKeelsonUpdater/Crypto/RSAPublicKey.h"

#include "Platform/Text/Base64.h"
#include "tests/support/CapturedOutput.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

using platform::Base64;
using platform::Bytes;
using testing_support::printedBy;
using tidewell::bigEndianBytes;
using tidewell::CryptoCipher;
using tidewell::CustomError;
using tidewell::Logger;
using tidewell::ManualRSAPublicKey;
using tidewell::RSAPublicKey;

namespace {

// 65537 as big-endian bytes. It is the exponent of the generated key and also the one the loader
// assumes when it takes a whole body as the modulus.
const Bytes exponent65537{0x01, 0x00, 0x01};

// A real 2048-bit key pair, made once for the whole file.
class ServerKey {
public:
    ServerKey() : key_(EVP_RSA_gen(2048), EVP_PKEY_free) { EXPECT_NE(key_, nullptr); }

    // "type-specific" is PKCS#1 RSAPublicKey; "SubjectPublicKeyInfo" is X.509.
    std::string publicKey(const char* format, const char* structure) const
    {
        std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> encoder(
            OSSL_ENCODER_CTX_new_for_pkey(key_.get(), EVP_PKEY_PUBLIC_KEY, format, structure, nullptr),
            OSSL_ENCODER_CTX_free);
        // With a null pointer the encoder allocates the buffer itself, so it is copied and then
        // released with OPENSSL_free. The copy uses the length because DER can contain zero bytes.
        unsigned char* data = nullptr;
        std::size_t length = 0;
        EXPECT_EQ(OSSL_ENCODER_to_data(encoder.get(), &data, &length), 1);
        std::string text(reinterpret_cast<char*>(data), length);
        OPENSSL_free(data);
        return text;
    }
    std::string pkcs1Pem() const { return publicKey("PEM", "type-specific"); }
    std::string spkiPem() const { return publicKey("PEM", "SubjectPublicKeyInfo"); }
    Bytes spkiDer() const
    {
        std::string der = publicKey("DER", "SubjectPublicKeyInfo");
        return Bytes(der.begin(), der.end());
    }

    Bytes modulus() const
    {
        // Starting from null makes OpenSSL allocate the number, which then belongs to this method
        // and is freed once its bytes are copied.
        BIGNUM* n = nullptr;
        EXPECT_EQ(EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
        Bytes bytes = bigEndianBytes(n);
        BN_free(n);
        return bytes;
    }

    // The private-key operation with PKCS#1 v1.5 type-1 padding over the raw data,
    // as the update server encrypts a checksum.
    Bytes sign(const Bytes& data) const
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                            EVP_PKEY_CTX_free);
        // No digest is set on the context, so the data is padded as it stands, without a hash
        // identifier in front of it.
        EXPECT_EQ(EVP_PKEY_sign_init(context.get()), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING), 1);
        std::size_t length = 0;
        // The first call has no output buffer and only reports the room needed; the second signs
        // and sets the length really used.
        EXPECT_EQ(EVP_PKEY_sign(context.get(), nullptr, &length, data.data(), data.size()), 1);
        Bytes signature(length);
        EXPECT_EQ(EVP_PKEY_sign(context.get(), signature.data(), &length, data.data(), data.size()), 1);
        signature.resize(length);
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

const ServerKey& serverKey()
{
    // Built on first use and then shared, so signatures and exported keys in different tests
    // belong to the same pair.
    static const ServerKey key;
    return key;
}

Bytes checksumBytes()
{
    Bytes digest(32);
    for (std::size_t index = 0; index < digest.size(); ++index)
        digest[index] = static_cast<std::uint8_t>(index * 37 + 1);
    return digest;
}

// The body is not checked here, which lets tests wrap bytes that are not valid DER.
std::string pem(const Bytes& body)
{
    return "-----BEGIN RSA PUBLIC KEY-----\n" + Base64::encode(body) + "\n-----END RSA PUBLIC KEY-----\n";
}

TEST(RSAPublicKeyLoad, ReadsAGeneratedPkcs1KeyWhateverItsLineBreaks)
{
    std::string text = serverKey().pkcs1Pem();
    ASSERT_TRUE(text.starts_with("-----BEGIN RSA PUBLIC KEY-----")) << text;
    std::string crlfIndented;
    // Each line feed becomes CR LF followed by two spaces and a tab, so the loader has to skip all
    // of these inside the base64.
    for (char c : text)
        crlfIndented += c == '\n' ? std::string("\r\n  \t") : std::string(1, c);

    for (const auto& form : {text, crlfIndented}) {
        auto key = RSAPublicKey::load(form);
        ASSERT_TRUE(key) << form;
        EXPECT_EQ(bigEndianBytes(key->key().modulus()), serverKey().modulus());
        EXPECT_EQ(bigEndianBytes(key->key().exponent()), exponent65537);
    }
}

TEST(RSAPublicKeyLoad, ReadsEachBodyShape)
{
    struct Case {
        std::string name;
        Bytes body;
        Bytes modulus;
        Bytes exponent;
    };
    // There are three outcomes: both integers are read from DER, the last three bytes are split
    // off as the exponent, or the whole body becomes the modulus with 65537. In these rows a body
    // that begins with 0x30 but cannot be read takes the last way, even when it is long enough to
    // split. In the long-form row, 0x82 0x00 0x01 is a length held in two bytes, here 1.
    const std::vector<Case> cases{
        {"short-form DER, zero byte before a high modulus",
         {0x30, 0x08, 0x02, 0x02, 0x00, 0xC5, 0x02, 0x02, 0x01, 0x01},
         {0xC5},
         {0x01, 0x01}},
        {"long-form lengths", {0x30, 0x81, 0x07, 0x02, 0x81, 0x01, 0x7B, 0x02, 0x82, 0x00, 0x01, 0x03}, {0x7B}, {0x03}},
        {"sequence length not held against the data", {0x30, 0x7F, 0x02, 0x01, 0x09, 0x02, 0x01, 0x03}, {0x09}, {0x03}},
        {"not DER: the last three bytes are the exponent",
         {0x11, 0x22, 0x33, 0x44, 0x01, 0x00, 0x03},
         {0x11, 0x22, 0x33, 0x44},
         {0x01, 0x00, 0x03}},
        {"two bytes: the whole body with 65537", {0x05, 0x06}, {0x05, 0x06}, exponent65537},
        {"truncated DER: the whole body with 65537", {0x30, 0x82, 0x01}, {0x30, 0x82, 0x01}, exponent65537},
        {"integer longer than the data",
         {0x30, 0x04, 0x02, 0x09, 0x01, 0x02},
         {0x30, 0x04, 0x02, 0x09, 0x01, 0x02},
         exponent65537},
        {"missing exponent", {0x30, 0x03, 0x02, 0x01, 0x09}, {0x30, 0x03, 0x02, 0x01, 0x09}, exponent65537},
    };
    for (const auto& c : cases) {
        auto key = RSAPublicKey::load(pem(c.body));
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(bigEndianBytes(key->key().modulus()), c.modulus) << c.name;
        EXPECT_EQ(bigEndianBytes(key->key().exponent()), c.exponent) << c.name;
    }
}

TEST(RSAPublicKeyLoad, RefusesTextThatIsNotBase64OrGivesAZeroModulus)
{
    // "QUJD" is already a full group of four, so the "=" after it is an error. In the fourth row
    // from the end no text is left to decode at all. In 00 00 01 00 01 the last three bytes go to
    // the exponent, which leaves 00 00, a modulus of zero.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not base64", "-----BEGIN RSA PUBLIC KEY-----\nnot*base64\n-----END RSA PUBLIC KEY-----"},
        {"bad padding", "QUJD="},
        {"empty body", "-----BEGIN PUBLIC KEY-----\n\n-----END PUBLIC KEY-----\n"},
        {"empty text", ""},
        {"zero modulus before the exponent", pem({0x00, 0x00, 0x01, 0x00, 0x01})},
        {"all-zero short body", pem({0x00})},
        {"DER integer zero", pem({0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x03})},
    };
    for (const auto& [name, text] : cases)
        EXPECT_FALSE(RSAPublicKey::load(text)) << name;
}

TEST(RSAPublicKeyLoad, X509FormLoadsAsItsWholeBodyAndNeverMatches)
{
    // The X.509 form starts with an algorithm identifier where PKCS#1 has the modulus, so the two
    // integers are not found and the entire DER is taken as one large number.
    auto key = RSAPublicKey::load(serverKey().spkiPem());
    ASSERT_TRUE(key);
    EXPECT_EQ(bigEndianBytes(key->key().modulus()), serverKey().spkiDer());
    EXPECT_EQ(bigEndianBytes(key->key().exponent()), exponent65537);

    Logger logger("test");
    std::string encrypted = Base64::encode(serverKey().sign(checksumBytes()));
    std::string decrypted;
    // A wrong modulus is no error in itself: the call returns normally with a text that does not
    // match. The log output is captured and dropped.
    printedBy([&] { decrypted = CryptoCipher::decryptChecksum(encrypted, serverKey().spkiPem(), logger); });
    EXPECT_NE(decrypted, Base64::encode(checksumBytes()));
}

// With exponent 1 and a modulus of 2^2048, decrypt() returns its input as a block,
// so each padding shape can be laid out byte by byte.
TEST(RSAPublicKeyDecrypt, StripsTypeOnePaddingOnlyWhenWhole)
{
    Bytes twoTo2048(257, 0x00);
    twoTo2048[0] = 0x01;
    auto identity = ManualRSAPublicKey::fromBigEndian(twoTo2048, Bytes{0x01});
    ASSERT_TRUE(identity);

    // Fills the middle with 0xFF up to 256 bytes; for padded that is 256 - 2 - 4 = 250 of them.
    // Front and back together must not exceed 256, or the unsigned subtraction wraps.
    auto block = [](Bytes front, Bytes back) {
        Bytes bytes = std::move(front);
        bytes.insert(bytes.end(), 256 - bytes.size() - back.size(), 0xFF);
        bytes.insert(bytes.end(), back.begin(), back.end());
        return bytes;
    };
    struct Case {
        std::string name;
        Bytes input;
        Bytes expected;
    };
    const Bytes payload{'s', 'u', 'm'};
    const Bytes padded = block({0x00, 0x01}, {0x00, 's', 'u', 'm'});
    // Without a zero after the padding, or with nothing behind that zero, there is no payload to
    // cut out, so decrypt must return the full block unchanged.
    const Bytes noSeparator = block({0x00, 0x01}, {});
    const Bytes separatorLast = block({0x00, 0x01}, {0x00});
    const Bytes typeTwo = block({0x00, 0x02}, {0x00, 's', 'u', 'm'});
    // The zero at index 2 ends the padding at once, so the payload is the remaining 253 bytes of
    // 0x07.
    Bytes separatorFirst(256, 0x07);
    separatorFirst[0] = 0x00;
    separatorFirst[1] = 0x01;
    separatorFirst[2] = 0x00;
    Bytes shortInput{0x00, 0x01, 0x00, 0x42};
    // The four input bytes are the number 0x010042, which fills only the end of the block. The
    // block then begins 00 00 instead of 00 01, so nothing is stripped although the input itself
    // looked like padding.
    Bytes shortBlock(256, 0x00);
    shortBlock[254] = 0x00;
    shortBlock[253] = 0x01;
    shortBlock[255] = 0x42;

    const std::vector<Case> cases{
        {"type 1", padded, payload},
        {"no zero after the padding", noSeparator, noSeparator},
        {"zero only as the last byte", separatorLast, separatorLast},
        {"type 2 is not undone", typeTwo, typeTwo},
        {"zero right after 00 01", separatorFirst, Bytes(separatorFirst.begin() + 3, separatorFirst.end())},
        {"short result padded to 256 in front", shortInput, shortBlock},
    };
    for (const auto& c : cases)
        EXPECT_EQ(identity->decrypt(c.input), c.expected) << c.name;
}

TEST(RSAPublicKeyDecrypt, ComputesTheModularPower)
{
    // 4^13 mod 497 = 445.
    auto key = ManualRSAPublicKey::fromBigEndian(Bytes{0x01, 0xF1}, Bytes{13});
    ASSERT_TRUE(key);
    // 445 is 0x01BD, so it takes the last two bytes and zeros fill the rest. The modulus bytes 01
    // F1 are 497.
    Bytes expected(256, 0x00);
    expected[254] = 0x01;
    expected[255] = 0xBD;
    EXPECT_EQ(key->decrypt(Bytes{4}), expected);
}

class DecryptChecksum : public testing::Test {
protected:
    // What one call printed, and whether it threw the cannot-decode error.
    struct Outcome {
        std::string printed;
        std::optional<std::string> result;
        bool cannotDecode = false;
    };

    // The exception is caught inside the captured call, so the printed lines are kept even when
    // decryptChecksum throws. In that case result stays empty, and a CustomError of another kind
    // leaves cannotDecode false.
    Outcome run(const std::string& checksum, const std::string& publicKey)
    {
        Outcome outcome;
        outcome.printed = printedBy([&] {
            try {
                outcome.result = CryptoCipher::decryptChecksum(checksum, publicKey, logger);
            } catch (const CustomError& error) {
                outcome.cannotDecode = error.kind() == CustomError::Kind::cannotDecode;
            }
        });
        return outcome;
    }

    // The labels replace the level names, which gives the "[T] E:" and "[T] I:" prefixes that the
    // tests expect.
    Logger logger{"T", keelson::JSObject{{"labels", keelson::JSObject{{"error", "E"}, {"info", "I"}}}}};
};

TEST_F(DecryptChecksum, GivesBackWhatTheServerSignedWithItsPrivateKey)
{
    std::string encrypted = Base64::encode(serverKey().sign(checksumBytes()));
    auto outcome = run(encrypted, serverKey().pkcs1Pem());
    EXPECT_EQ(outcome.result, Base64::encode(checksumBytes()));
    EXPECT_EQ(outcome.printed, "");
}

TEST_F(DecryptChecksum, WithoutAPublicKeyTheChecksumPassesUnchanged)
{
    // This text would fail to decode, so getting it back shows that the empty key is noticed
    // before the checksum is looked at.
    auto outcome = run("not even base64", "");
    EXPECT_EQ(outcome.result, "not even base64");
    EXPECT_EQ(outcome.printed, "[T] I: No encryption set (public key) ignored\n");
}

TEST_F(DecryptChecksum, EachFailureIsLoggedAndThrownAsCannotDecode)
{
    // Each failure prints two lines: one that names the cause, then this closing line, which is
    // the same for all causes.
    const std::string closing = "[T] E: decryptChecksum fail: Decoding the zip failed with this key\n";
    struct Case {
        std::string checksum;
        std::string publicKey;
        std::string firstLine;
    };
    // The rows fail at successive steps: decoding the checksum, finding it empty, and loading the
    // key. "AAEC" decodes to the bytes 0, 1, 2, so the last row can fail only because of its key.
    const std::vector<Case> cases{
        {"a@b", serverKey().pkcs1Pem(), "[T] E: Cannot decode checksum as base64: a@b\n"},
        {"", serverKey().pkcs1Pem(), "[T] E: Decoded checksum is empty\n"},
        {"AAEC", "-----BEGIN RSA PUBLIC KEY-----\n%%%\n-----END RSA PUBLIC KEY-----",
         "[T] E: The public key is not a valid RSA Public key\n"},
    };
    for (const auto& c : cases) {
        auto outcome = run(c.checksum, c.publicKey);
        EXPECT_TRUE(outcome.cannotDecode) << c.firstLine;
        EXPECT_FALSE(outcome.result) << c.firstLine;
        EXPECT_EQ(outcome.printed, c.firstLine + closing);
    }
}

} // namespace
