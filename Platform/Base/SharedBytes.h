#pragma once

// A read-only run of bytes that keeps whatever holds them alive: a vector it took
// over, or a file mapping it shares. Copies share the bytes; nothing is copied until
// someone asks for a vector of their own.

#include "Platform/Store/PropertyValue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

class SharedBytes {
public:
    SharedBytes() = default;
    // Takes the vector over (no copy of its bytes).
    SharedBytes(Bytes bytes); // NOLINT(google-explicit-constructor): a vector is a run of bytes
    // `data` must stay valid for as long as `owner` lives.
    SharedBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }
    // The bytes [offset, offset + length) sharing the same owner; clipped to the run.
    SharedBytes slice(std::size_t offset, std::size_t length) const;
    Bytes copy() const { return Bytes(data_, data_ + size_); }

private:
    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
