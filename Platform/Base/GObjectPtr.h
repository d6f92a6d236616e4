#pragma once

// Owning handles for what GLib hands out, the one way the code holds it:
//
//   GObjectPtr<T>        a reference to a GObject (or a subclass: widgets, WebKit
//                        objects). Copies take a reference of their own. A raw
//                        pointer comes in only through adopt (the caller's reference
//                        moves in: a "transfer full" result) or addRef (the handle
//                        takes its own: a "transfer none" one), so every call site
//                        says which it is.
//   GlibHandle<T, Free>  anything else GLib allocates (a string, a GError, a GUri,
//                        a GMappedFile...), freed by Free when the handle goes. It
//                        is a std::unique_ptr: one owner, moved, never copied.
//   GlibText, GlibError  the two GlibHandles most code holds: text (g_free) and
//                        an error (g_error_free).

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace platform {

struct AdoptReference {
    explicit AdoptReference() = default;
};
struct AddReference {
    explicit AddReference() = default;
};
inline constexpr AdoptReference adopt{};
inline constexpr AddReference addRef{};

template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    GObjectPtr(AdoptReference, T* object) : object_(object) {}
    GObjectPtr(AddReference, T* object) : object_(object ? static_cast<T*>(g_object_ref(object)) : nullptr) {}

    GObjectPtr(const GObjectPtr& other) : GObjectPtr(addRef, other.object_) {}
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr()
    {
        if (object_)
            g_object_unref(object_);
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Drops the reference now rather than when the handle goes.
    void reset() { *this = GObjectPtr(); }
    // Hands the reference to the caller, who must unref it.
    [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

private:
    T* object_ = nullptr;
};

// The deleter of a GlibHandle: stateless, so the handle is one pointer wide.
template <auto Free>
struct GlibFree {
    template <typename T>
    void operator()(T* pointer) const
    {
        Free(pointer);
    }
};

template <typename T, auto Free>
using GlibHandle = std::unique_ptr<T, GlibFree<Free>>;

using GlibText = GlibHandle<char, g_free>;
using GlibError = GlibHandle<GError, g_error_free>;

// The text a GLib function returned with transfer full, freed; "" for none.
inline std::string takeText(char* text)
{
    GlibText owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

} // namespace platform
