#pragma once

// One URL type for the whole program, over GLib's RFC 3986 parser (GUri).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GUri GUri;

namespace platform {

class Url {
public:
    // An absolute URL (with a scheme); nullopt when the text is not one.
    static std::optional<Url> parse(std::string_view text);
    // "file://" URL of an absolute path, percent-encoding what a path may not hold.
    static Url fileUrl(const std::filesystem::path& path);

    // The text as the parser rebuilt it (the scheme lower-cased, all else kept).
    const std::string& absoluteString() const { return text_; }
    std::string scheme() const;
    // "" when the URL names no host.
    std::string host() const;
    // -1 when the URL names no port.
    int port() const;
    // Percent-encoded, as in the text.
    std::string path() const;
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;

    struct QueryItem {
        std::string name;
        // Absent for an item without "=", and for one whose escapes do not decode
        // to UTF-8 text.
        std::optional<std::string> value;
    };
    // The query split at "&" and then at the first "=", in order, each piece
    // percent-decoded ("+" stays "+"); empty without a query.
    std::vector<QueryItem> queryItems() const;

    bool isFileUrl() const { return scheme() == "file"; }
    // The decoded path of a file URL.
    std::filesystem::path filePath() const;

    // Adds a path (percent-encoded as needed; "/" separates components), with one
    // "/" between it and the present path.
    Url appendingPathComponent(std::string_view component) const;
    // The same URL with this percent-encoded query (nullopt: none); nullopt when the
    // text holds characters a URL cannot.
    std::optional<Url> withQuery(const std::optional<std::string>& query) const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    explicit Url(std::shared_ptr<GUri> uri);
    // This URL with another path and query, both percent-encoded.
    Url rebuilt(const char* path, const char* query) const;
    std::shared_ptr<GUri> uri_;
    std::string text_;
};

} // namespace platform
