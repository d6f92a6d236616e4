#include "Platform/Base/SystemRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <stdexcept>
#include <vector>

using platform::SystemRandom;

namespace {

// Hands out the given 32-bit draws, most significant byte first, and counts them.
class ScriptedSource {
public:
    explicit ScriptedSource(std::vector<std::uint32_t> draws) : draws_(draws.begin(), draws.end()) {}

    SystemRandom::ByteSource source()
    {
        return [this](std::span<std::uint8_t> buffer) {
            ASSERT_EQ(buffer.size(), 4u);
            ASSERT_FALSE(draws_.empty()) << "more draws taken than scripted";
            std::uint32_t draw = draws_.front();
            draws_.pop_front();
            ++taken_;
            for (std::size_t i = 0; i < 4; ++i)
                buffer[i] = static_cast<std::uint8_t>(draw >> (24 - 8 * i));
        };
    }
    int taken() const { return taken_; }

private:
    std::deque<std::uint32_t> draws_;
    int taken_ = 0;
};

struct RejectionCase {
    std::uint32_t upperBound;
    std::vector<std::uint32_t> draws;
    std::uint32_t expected;
    int drawsTaken;
};

} // namespace

TEST(SystemRandom, FillsLargeBuffersCompletely)
{
    std::vector<std::uint8_t> buffer(1 << 20, 0);
    SystemRandom::fill(buffer);
    // In a mebibyte of random bytes every byte value turns up (about 4096 times each);
    // an unfilled tail would leave zeros out of all proportion.
    std::array<std::size_t, 256> counts{};
    for (std::uint8_t byte : buffer)
        ++counts[byte];
    for (std::size_t value = 0; value < counts.size(); ++value) {
        EXPECT_GT(counts[value], 3000u) << value;
        EXPECT_LT(counts[value], 5200u) << value;
    }
    EXPECT_EQ(SystemRandom::bytes(0).size(), 0u);
    EXPECT_EQ(SystemRandom::bytes(33).size(), 33u);
}

TEST(SystemRandom, UniformRedrawsInsteadOfFoldingTheTopRange)
{
    const std::vector<RejectionCase> cases = {
        // 2^32 mod 62 = 4: draws 4294967292 and above are redrawn.
        {62, {4294967291u}, 4294967291u % 62, 1},
        {62, {4294967292u, 4294967295u, 125}, 1, 3},
        // 2^32 mod 3 = 1: only the very top draw is redrawn.
        {3, {0xFFFFFFFFu, 0xFFFFFFFEu}, 0xFFFFFFFEu % 3, 2},
        {0xFFFFFFFFu, {0xFFFFFFFFu, 0xFFFFFFFEu}, 0xFFFFFFFEu, 2},
        // Powers of two divide 2^32: nothing is redrawn.
        {1u << 31, {0xFFFFFFFFu}, 0x7FFFFFFFu, 1},
        {1, {0xFFFFFFFFu}, 0, 1},
    };
    for (const auto& [upperBound, draws, expected, drawsTaken] : cases) {
        ScriptedSource scripted(draws);
        EXPECT_EQ(SystemRandom::uniform(upperBound, scripted.source()), expected) << upperBound;
        EXPECT_EQ(scripted.taken(), drawsTaken) << upperBound;
    }
    EXPECT_THROW(SystemRandom::uniform(0), std::invalid_argument);
}

TEST(SystemRandom, UniformCoversItsRangeEvenly)
{
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(SystemRandom::uniform(1), 0u);

    // 62 000 draws into 62 cells. For a fair source the chi-square statistic (61
    // degrees of freedom) passes 160 with a probability far below one in a billion;
    // a one-byte draw folded by the modulo scores about 400.
    constexpr std::uint32_t cells = 62;
    constexpr int perCell = 1000;
    std::array<int, cells> counts{};
    for (int i = 0; i < int{cells} * perCell; ++i) {
        std::uint32_t value = SystemRandom::uniform(cells);
        ASSERT_LT(value, cells);
        ++counts[value];
    }
    double chiSquare = 0;
    for (int count : counts)
        chiSquare += double(count - perCell) * (count - perCell) / perCell;
    EXPECT_LT(chiSquare, 160.0);

    for (std::uint32_t bound : {7u, 1000u, 0x80000001u, 0xFFFFFFFFu})
        for (int i = 0; i < 200; ++i)
            ASSERT_LT(SystemRandom::uniform(bound), bound);
}
