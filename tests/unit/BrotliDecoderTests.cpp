// Brotli decompression: real streams from libbrotli's encoder, the empty and stored
// shortcuts, and the error line of each way a stream can fail.

#include "TidewellKeelsonUpdater/Download/BrotliDecoder.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/ManifestServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ContainsRegex;
using testing::HasSubstr;
using testing_support::brotliCompressed;
using tidewell::BrotliDecoder;

namespace {

platform::Bytes bytesOf(const std::string& text) { return platform::Bytes(text.begin(), text.end()); }

class BrotliDecoderTest : public testing::Test {
protected:
    // The result, and what was printed to `printed`.
    std::optional<platform::Bytes> decompress(const platform::Bytes& data)
    {
        std::optional<platform::Bytes> result;
        printed = testing_support::printedBy([&] { result = BrotliDecoder::decompress(data, "js/app.js.br", logger); });
        return result;
    }

    tidewell::Logger logger{"✨  TidewellUpdater"};
    // Replaced by each decompress call, so it must be checked before the next one.
    std::string printed;
};

TEST_F(BrotliDecoderTest, RealStreamsComeBackWhole)
{
    // The shortest line, "var value0 = 0;" with its newline, has 16 characters, so 40000 lines
    // give at least 640000, above the 524288 asserted below. The remainder varies the numbers, so
    // the text isn't one line repeated.
    std::string large;
    for (int line = 0; line < 40000; ++line)
        large += "var value" + std::to_string(line) + " = " + std::to_string(line * 7919 % 10007) + ";\n";
    ASSERT_GT(large.size(), 8u * 65536);
    for (const std::string& content : {std::string("a"), std::string("<html>game</html>"), large}) {
        // Traces the size rather than the content, which would flood a failure message for the
        // large text.
        SCOPED_TRACE(content.size());
        EXPECT_EQ(decompress(bytesOf(brotliCompressed(content))), bytesOf(content));
        EXPECT_EQ(printed, "");
    }
}

TEST_F(BrotliDecoderTest, EmptyAndStoredStreamsAreTakenWithoutTheDecoder)
{
    struct Case {
        platform::Bytes input;
        platform::Bytes output;
    };
    // In the last three rows the output is what lies between the first three bytes and the final
    // 0x03: nine bytes in give the five of "hello", and four bytes in give none. Empty output is
    // still a result, not a failure.
    const Case cases[] = {
        {{}, {}},
        {{0x1B, 0x00, 0x06}, {}},
        // A stored meta-block of five bytes, then the last empty one.
        {{0x0B, 0x02, 0x80, 'h', 'e', 'l', 'l', 'o', 0x03}, bytesOf("hello")},
        {{0x1B, 0x00, 0x06, 'a', 'b', 'c', 0x03}, bytesOf("abc")},
        {{0x0B, 0x02, 0x80, 0x03}, {}},
    };
    for (const Case& stream : cases) {
        SCOPED_TRACE(testing::PrintToString(stream.input));
        EXPECT_EQ(decompress(stream.input), stream.output);
    }
    // What libbrotli itself makes of five stored bytes takes the same shortcut.
    EXPECT_EQ(decompress({0x0B, 0x02, 0x80, 'h', 'e', 'l', 'l', 'o', 0x03}),
              BrotliDecoder::decodeStream(std::vector<std::uint8_t>{0x0B, 0x02, 0x80, 'h', 'e', 'l', 'l', 'o', 0x03},
                                          "check", logger));
}

TEST_F(BrotliDecoderTest, EachFailureLogsItsLineAndGivesNothing)
{
    // A valid stream from which two bad ones are made: one cut in half, one with a byte too many
    // after its end.
    const platform::Bytes whole = bytesOf(brotliCompressed(std::string(100000, 'z') + "tail of the stream"));
    platform::Bytes truncated(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    platform::Bytes trailing = whole;
    trailing.push_back(0x42);

    // Bytes refused by the decoder are logged with a status name and a negative number, unlike the
    // two streams below, whose line quotes their first bytes.
    EXPECT_FALSE(decompress(bytesOf("this is not brotli at all")));
    EXPECT_THAT(
        printed,
        ContainsRegex("Error: Brotli process failed for js/app\\.js\\.br\\. Status: [A-Z_0-9]+ \\(-[0-9]+\\)\n"));

    for (const platform::Bytes& stream : {truncated, trailing}) {
        EXPECT_FALSE(decompress(stream));
        std::string firstBytes;
        // Rebuilds the expected dump: two lower-case hex digits a byte, a space before each but
        // the first, and no more than 32 bytes.
        for (std::size_t index = 0; index < std::min<std::size_t>(stream.size(), 32); ++index) {
            // The longest piece is a space and two digits, which with the terminating null fills
            // four characters.
            char digits[4];
            std::snprintf(digits, sizeof digits, index == 0 ? "%02x" : " %02x", stream[index]);
            firstBytes += digits;
        }
        EXPECT_THAT(printed,
                    HasSubstr("Error: Brotli decompression failed for js/app.js.br. First " +
                              std::to_string(std::min<std::size_t>(stream.size(), 32)) + " bytes: " + firstBytes +
                              "\n"));
    }

    // Goes to decodeStream directly, because decompress takes empty input as a valid empty result.
    // A default span has a null data pointer.
    printed = testing_support::printedBy(
        [&] { EXPECT_FALSE(BrotliDecoder::decodeStream(std::span<const std::uint8_t>(), "empty.br", logger)); });
    EXPECT_THAT(printed, HasSubstr("Error: Failed to get base address for empty.br"));
}

TEST_F(BrotliDecoderTest, AShortMalformedInputQuotesEveryByte)
{
    // One byte short of the accepted 1B 00 06. The count in the line is the real size, 2, not the
    // limit of 32.
    EXPECT_FALSE(decompress({0x1B, 0x00}));
    EXPECT_THAT(printed, HasSubstr("First 2 bytes: 1b 00\n"));
}

} // namespace
