#pragma once

// A cover laid over a view edge to edge: a colour with, optionally, an image
// scaled to fit and centred on it. It hides the view and takes the input meant
// for it (pointer and keys) until it is removed. Backend::addCoverOverlay makes one; main
// thread only.

#include "Platform/App/Color.h"

#include <filesystem>

namespace platform {

struct CoverAppearance {
    Color backgroundColor{1, 1, 1, 1};
    // An image file; empty shows the colour alone.
    std::filesystem::path image;

    bool operator==(const CoverAppearance&) const = default;
};

class CoverOverlay {
public:
    virtual ~CoverOverlay() = default;

    virtual const CoverAppearance& appearance() const = 0;
    // Takes the cover off the view; a second call does nothing.
    virtual void removeFromView() = 0;
    virtual bool isOnView() const = 0;
};

} // namespace platform
