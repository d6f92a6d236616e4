/*
 * Builds byte runs that share one owner, so slicing copies no bytes.
 */
#include "Platform/Base/SharedBytes.h"

#include <algorithm>

namespace platform {

SharedBytes::SharedBytes(Bytes bytes)
{
    auto owned = std::make_shared<const Bytes>(std::move(bytes));
    data_ = owned->data();
    size_ = owned->size();
    owner_ = std::move(owned);
}

SharedBytes::SharedBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
    : owner_(std::move(owner)), data_(data), size_(size)
{
}

SharedBytes SharedBytes::slice(std::size_t offset, std::size_t length) const
{
    // Clipping the offset first keeps the subtraction below from wrapping: on 10 bytes, slice(12,
    // 5) gives offset 10, length 0.
    offset = std::min(offset, size_);
    length = std::min(length, size_ - offset);
    return SharedBytes(owner_, data_ + offset, length);
}

} // namespace platform
