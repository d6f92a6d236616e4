/*
 * Resolves dotted paths by splitting the text into views and descending one object per component.
 * The views point into the caller's text, so that text must outlive them.
 */
#include "Keelson/Instance/KeyPath.h"

namespace keelson {

std::vector<std::string_view> dotSeparatedComponents(std::string_view text)
{
    std::vector<std::string_view> components;
    while (!text.empty()) {
        std::size_t dot = text.find('.');
        std::string_view component = text.substr(0, dot);
        // Without a dot the rest is the last component; npos + 1 would wrap to 0 and repeat the
        // same text forever.
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        if (!component.empty())
            components.push_back(component);
    }
    return components;
}

const JSValue* valueAtKeyPath(const JSObject& object, std::string_view keyPath)
{
    const JSObject* current = &object;
    const JSValue* found = nullptr;
    for (std::string_view component : dotSeparatedComponents(keyPath)) {
        if (!current)
            return nullptr; // the previous component named no object
        found = current->find(component);
        if (!found)
            return nullptr;
        current = found->as<JSObject>();
    }
    return found;
}

} // namespace keelson
