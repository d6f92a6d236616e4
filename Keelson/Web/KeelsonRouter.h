#pragma once

// Maps the paths the page asks the local scheme for onto the served folder.

#include <optional>
#include <string>
#include <string_view>

namespace keelson {

class Router {
public:
    virtual ~Router() = default;
    virtual std::string basePath() const = 0;
    virtual void setBasePath(std::string basePath) = 0;
    // The file path serving a request path; nullopt when the path would leave the
    // base path (a ".." past its root).
    virtual std::optional<std::string> route(std::string_view path) const = 0;
};

// Paths whose last component has no extension are the single-page app's own routes
// and all get basePath/index.html; every other path is the file of that name under
// basePath, "." and ".." resolved first.
class KeelsonRouter final : public Router {
public:
    std::string basePath() const override { return basePath_; }
    void setBasePath(std::string basePath) override { basePath_ = std::move(basePath); }
    std::optional<std::string> route(std::string_view path) const override;

private:
    std::string basePath_;
};

} // namespace keelson
