#pragma once

// A value or the error that stopped it, in the shape of std::expected (which the
// fuzz build's clang cannot use with our standard library). Reading the side that
// is not there throws std::bad_variant_access rather than reading garbage.

#include "Platform/Base/Error.h"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

// The error side of a Result, wrapped so that it converts to a Result even when the
// value and error types are alike.
template <typename E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}

    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error)
{
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <typename T>
inline constexpr bool isUnexpected = false;
template <typename E>
inline constexpr bool isUnexpected<Unexpected<E>> = true;

template <typename T, typename E = Error>
class Result {
public:
    // What makes a value, as opposed to a Result or an error, of an argument.
    template <typename U>
    static constexpr bool isValueArgument = std::is_constructible_v<T, U&&> &&
        !std::is_same_v<std::remove_cvref_t<U>, Result> && !isUnexpected<std::remove_cvref_t<U>>;

    template <typename U = T, std::enable_if_t<isValueArgument<U>, int> = 0>
    Result(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    template <typename G>
    Result(Unexpected<G> error) : storage_(std::in_place_index<1>, std::move(error).error())
    {
    }

    bool has_value() const { return storage_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(storage_); }
    const T& value() const& { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { return std::get<1>(storage_); }
    E&& error() && { return std::get<1>(std::move(storage_)); }

    template <typename U>
    T value_or(U&& fallback) const&
    {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }
    template <typename U>
    T value_or(U&& fallback) &&
    {
        return has_value() ? std::move(*this).value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> storage_;
};

// Success with nothing to say, or the error.
template <typename E>
class Result<void, E> {
public:
    Result() = default;
    template <typename G>
    Result(Unexpected<G> error) : error_(std::move(error).error())
    {
    }

    bool has_value() const { return !error_; }
    explicit operator bool() const { return has_value(); }

    const E& error() const&
    {
        if (!error_)
            throw std::bad_variant_access();
        return *error_;
    }

private:
    std::optional<E> error_;
};

} // namespace platform
