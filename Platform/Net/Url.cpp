/*
 * Wraps a GUri and reads or rebuilds its parts. parseFlags keeps the parts percent-encoded, so the
 * getters return encoded text, building needs encoded text, and decoding happens in filePath and
 * queryItems. The methods that alter a URL leave it as it is and make a new one through rebuilt;
 * the constructor renders the text once.
 */
#include "Platform/Net/Url.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Net/PercentEncoding.h"

#include <glib.h>

#include <cstring>

namespace platform {

namespace {

constexpr GUriFlags parseFlags = G_URI_FLAGS_ENCODED;

// Copies of a Url share its GUri.
std::shared_ptr<GUri> sharedUri(GUri* uri) { return GlibHandle<GUri, g_uri_unref>(uri); }

std::optional<std::string> optionalText(const char* text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

std::string escapePath(std::string_view path)
{
    return PercentEncoding::encode(path, PercentEncodingSet::urlPathAllowed);
}

// GUri leaves some invalid texts (a space in a host) to the caller; a URI holds only
// RFC 3986's unreserved and reserved characters and percent signs.
bool holdsOnlyUriCharacters(std::string_view text)
{
    // strchr also finds the NUL that ends its list, so a zero byte must be refused first;
    // otherwise it would pass and cut the text short at c_str() in parse.
    for (unsigned char c : text)
        if (c == 0 || (!g_ascii_isalnum(c) && !std::strchr("-._~:/?#[]@!$&'()*+,;=%", c)))
            return false;
    return true;
}

bool isEncodedQuery(std::string_view query)
{
    // The query set has no percent sign, so it is let through here, or no query with escapes would
    // pass.
    for (unsigned char c : query)
        if (c != '%' && !PercentEncoding::allows(PercentEncodingSet::urlQueryAllowed, c))
            return false;
    return true;
}

} // namespace

// text_ is read from uri_ because the parameter is already moved from; uri_ must therefore be
// initialised first, and must not be null.
Url::Url(std::shared_ptr<GUri> uri) : uri_(std::move(uri)), text_(takeText(g_uri_to_string(uri_.get()))) {}

std::optional<Url> Url::parse(std::string_view text)
{
    if (!holdsOnlyUriCharacters(text))
        return std::nullopt;
    auto uri = sharedUri(g_uri_parse(std::string(text).c_str(), parseFlags, nullptr));
    if (!uri)
        return std::nullopt;
    return Url(std::move(uri));
}

Url Url::fileUrl(const std::filesystem::path& path)
{
    // Normalising is lexical and follows no symlinks: "/a/../b c" becomes the path "/b%20c".
    std::string escaped = escapePath(path.lexically_normal().string());
    return Url(sharedUri(g_uri_build(parseFlags, "file", nullptr, "", -1, escaped.c_str(), nullptr, nullptr)));
}

std::string Url::scheme() const { return g_uri_get_scheme(uri_.get()); }

std::string Url::host() const
{
    const char* host = g_uri_get_host(uri_.get());
    return host ? host : "";
}

int Url::port() const { return g_uri_get_port(uri_.get()); }

std::string Url::path() const { return g_uri_get_path(uri_.get()); }

std::optional<std::string> Url::query() const { return optionalText(g_uri_get_query(uri_.get())); }

std::optional<std::string> Url::fragment() const { return optionalText(g_uri_get_fragment(uri_.get())); }

// decodeBytes rather than decode, since a file name may hold bytes that are not UTF-8. A malformed
// escape gives an empty path.
std::filesystem::path Url::filePath() const { return PercentEncoding::decodeBytes(path()).value_or(std::string()); }

// "/a" and "/a/" with the component "/b c" both give "/a/b%20c". The component is raw text, so its
// "%" becomes "%25", while slashes inside it stay separators. Query and fragment are kept.
Url Url::appendingPathComponent(std::string_view component) const
{
    std::string path = this->path();
    if (path.empty() || path.back() != '/')
        path += '/';
    while (!component.empty() && component.front() == '/')
        component.remove_prefix(1);
    path += escapePath(component);
    return rebuilt(path.c_str(), g_uri_get_query(uri_.get()));
}

std::optional<Url> Url::withQuery(const std::optional<std::string>& query) const
{
    if (query && !isEncodedQuery(*query))
        return std::nullopt;
    return rebuilt(g_uri_get_path(uri_.get()), query ? query->c_str() : nullptr);
}

Url Url::rebuilt(const char* path, const char* query) const
{
    GUri* uri = uri_.get();
    return Url(sharedUri(g_uri_build(parseFlags, g_uri_get_scheme(uri), g_uri_get_userinfo(uri), g_uri_get_host(uri),
                                     g_uri_get_port(uri), path, query, g_uri_get_fragment(uri))));
}

std::vector<Url::QueryItem> Url::queryItems() const
{
    std::vector<QueryItem> items;
    auto text = query();
    if (!text)
        return items;
    std::string_view rest = *text;
    // Splitting comes before decoding, so an escaped "&" or "=" stays inside its item. "a=1&b&c="
    // gives a with "1", b with no value and c with an empty one; an empty query gives one item
    // with an empty name.
    while (true) {
        auto end = rest.find('&');
        auto item = rest.substr(0, end);
        auto equals = item.find('=');
        auto name = PercentEncoding::decode(item.substr(0, equals)).value_or(std::string(item.substr(0, equals)));
        std::optional<std::string> value;
        if (equals != std::string_view::npos)
            value = PercentEncoding::decode(item.substr(equals + 1));
        items.push_back({std::move(name), std::move(value)});
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return items;
}

} // namespace platform
