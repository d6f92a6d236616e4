#include "Keelson/Web/KeelsonRouter.h"

#include "Keelson/Web/FileNameExtension.h"
#include "Keelson/Web/PathSegments.h"

#include <vector>

namespace keelson {

namespace {

// The path's components with "." dropped and ".." applied; nullopt when a ".."
// climbs above the root.
std::optional<std::string> normalisedRelativePath(std::string_view path)
{
    std::vector<std::string_view> components;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto component = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (components.empty())
                return std::nullopt;
            components.pop_back();
            continue;
        }
        components.push_back(component);
    }
    std::string joined;
    for (auto component : components) {
        joined += '/';
        joined += component;
    }
    return joined;
}

} // namespace

std::optional<std::string> KeelsonRouter::route(std::string_view path) const
{
    // The common path is already resolved: no copy of its components is needed.
    auto relative = hasOnlyNamedSegments(path) ? std::string(path) : normalisedRelativePath(path);
    if (!relative)
        return std::nullopt;
    if (fileNameExtension(*relative).empty())
        return basePath_ + "/index.html";
    return basePath_ + *relative;
}

} // namespace keelson
