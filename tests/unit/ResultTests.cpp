// Result: a value or an error, the void form, and values that can only move.

#include "Platform/Base/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

using platform::Error;
using platform::Result;
using platform::unexpected;

namespace {

// Checks Result through a small function that fails on odd numbers, then through types that make
// the two sides hard to tell apart, impossible to copy, or empty.
Result<int> half(int number)
{
    // Comparing with 0 also catches negative odd numbers: -7 % 2 is -1 in C++, not 1.
    if (number % 2 != 0)
        return unexpected(Error{"test", number, "odd"});
    return number / 2;
}

TEST(Result, HoldsEitherTheValueOrTheError)
{
    // For errors valueOrZero is the default passed to value_or(). The case {0, true, 0} shows that
    // a zero value still counts as success.
    struct Case {
        int number;
        bool hasValue;
        int valueOrZero;
    } cases[] = {{4, true, 2}, {0, true, 0}, {3, false, 0}, {-7, false, 0}};
    for (const Case& c : cases) {
        Result<int> result = half(c.number);
        EXPECT_EQ(result.has_value(), c.hasValue) << c.number;
        EXPECT_EQ(static_cast<bool>(result), c.hasValue) << c.number;
        EXPECT_EQ(result.value_or(0), c.valueOrZero) << c.number;
        if (c.hasValue) {
            EXPECT_EQ(*result, c.valueOrZero);
            // Reading the side that is not held throws instead of returning a default.
            EXPECT_THROW(result.error(), std::bad_variant_access) << c.number;
        } else {
            EXPECT_EQ(result.error(), (Error{"test", c.number, "odd"}));
            EXPECT_THROW(result.value(), std::bad_variant_access) << c.number;
        }
    }
}

TEST(Result, KeepsTheSidesApartWhenValueAndErrorAreTheSameType)
{
    Result<std::string, std::string> value = std::string("text");
    // With the same type on both sides, only the unexpected() wrapper marks this text as the
    // error.
    Result<std::string, std::string> error = unexpected(std::string("text"));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size(), 4u);
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error(), "text");
    EXPECT_EQ(error.value_or("fallback"), "fallback");
}

TEST(Result, MovesAValueThatCannotBeCopied)
{
    Result<std::unique_ptr<int>> result = std::make_unique<int>(5);
    ASSERT_TRUE(result);
    EXPECT_EQ(**result, 5);
    // value() has to be called on an rvalue here, so that the pointer is moved out and not copied.
    std::unique_ptr<int> taken = std::move(result).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 5);

    Result<std::unique_ptr<int>> failed = unexpected(Error{"test", 1, "none"});
    EXPECT_EQ(std::move(failed).value_or(nullptr), nullptr);
}

TEST(Result, VoidFormIsSuccessOrTheError)
{
    // A default-constructed void result means success; failure has to be stated through
    // unexpected().
    Result<void> success;
    EXPECT_TRUE(success.has_value());
    EXPECT_THROW(success.error(), std::bad_variant_access);

    Result<void, int> failure = unexpected(42);
    EXPECT_FALSE(failure);
    EXPECT_EQ(failure.error(), 42);
}

} // namespace
