/*
 * Answers requests of the local scheme from files, and hands those under the relay marker to the
 * HTTP relay. startTask finds the scheme and decoded path, serve turns the path into a file
 * through filePathFor, and serveRange or serveWhole sends the bytes. The router and server URL
 * share one lock, since they can change while requests run. The loopback media server routes
 * through the same router, but on a thread of its own.
 */
#include "Keelson/Web/WebViewAssetHandler.h"

#include "Keelson/Legacy/KELLegacyPluginLayer.h"
#include "Keelson/Plugins/Http/HttpRelay.h"
#include "Keelson/Web/ByteRange.h"
#include "Keelson/Web/FileNameExtension.h"
#include "Keelson/Web/MimeTypesTable.h"
#include "Keelson/Web/PlainRequest.h"
#include "Platform/Net/PercentEncoding.h"
#include "Platform/Store/FileContents.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace keelson {

namespace {

platform::Error handlerError(WebViewAssetHandlerErrorCode code, std::string message)
{
    return platform::Error{WebViewAssetHandlerErrorDomain, static_cast<long>(code), std::move(message)};
}

std::string_view extensionOf(std::string_view path)
{
    // The result carries no dot, so ".js" becomes "js". The empty case is kept apart because
    // substr(1) on an empty view throws.
    auto extension = fileNameExtension(path);
    return extension.empty() ? extension : extension.substr(1);
}

std::optional<std::string> headerValue(const std::map<std::string, std::string>& headers, std::string_view name)
{
    for (const auto& [key, value] : headers) {
        // Given both ends of both ranges, std::equal also compares lengths, so "Range" does not
        // match "Range-Unit". The casts matter because tolower is undefined for negative char
        // values.
        if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return value;
    }
    return std::nullopt;
}

} // namespace

std::string removingEvery(std::string text, std::string_view piece)
{
    // The piece must not be empty: an empty one is found at every position and the loop would not
    // end.
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
        text.erase(at, piece.size());
    return text;
}

WebViewAssetHandler::WebViewAssetHandler(std::unique_ptr<Router> router) : serving_(Serving{std::move(router), {}}) {}

void WebViewAssetHandler::setAssetPath(const std::filesystem::path& path)
{
    serving_.lock()->router->setBasePath(path.string());
}

void WebViewAssetHandler::setServerUrl(std::optional<platform::Url> url)
{
    serving_.lock()->serverUrl = std::move(url);
}

bool WebViewAssetHandler::isUsingLiveReload(const platform::Url& url) const { return usesLiveReloadOn(url.scheme()); }

bool WebViewAssetHandler::usesLiveReloadOn(std::string_view scheme) const
{
    // Copies the URL under the lock and compares afterwards. A server on "http" and a request on
    // "https" give true; with no server URL the result is false.
    auto server = serving_.lock()->serverUrl;
    return server && server->scheme() != scheme;
}

std::string WebViewAssetHandler::mimeTypeForExtension(std::string_view extension) const
{
    return keelson::mimeTypeForExtension(extension);
}

bool WebViewAssetHandler::isMediaExtension(std::string_view extension) const
{
    return keelson::isMediaExtension(extension);
}

// Answers share the marks by shared_ptr, so a relayed answer still under way sees a stop made
// here.
void WebViewAssetHandler::stopTask(const std::shared_ptr<platform::SchemeTask>& task) { stopMarks_->mark(task); }

std::optional<std::string> WebViewAssetHandler::mediaOrigin()
{
    // The lock is held while the server starts, so two first asks at once cannot start two
    // servers. A failed start leaves the pointer null, and the next ask tries again.
    auto server = mediaServer_.lock();
    if (!*server) {
        auto started =
            platform::LoopbackFileServer::start([this](const std::string& path) { return mediaFileFor(path); });
        if (!started)
            return std::nullopt;
        *server = std::move(started).value();
    }
    return (*server)->origin();
}

std::optional<platform::LoopbackFile> WebViewAssetHandler::mediaFileFor(const std::string& requestPath) const
{
    // Device files and the relay stay with the scheme and its checks.
    if (requestPath.starts_with(fileStartIdentifier) || requestPath.starts_with(httpInterceptorStartIdentifier))
        return std::nullopt;
    std::optional<std::string> filePath;
    std::string folder;
    {
        // The route and the base path are read under one lock; otherwise setAssetPath could run
        // between them and pair a file of one folder with the name of another.
        auto serving = serving_.lock();
        filePath = serving->router->route(requestPath);
        folder = serving->router->basePath();
    }
    if (!filePath)
        return std::nullopt;
    return platform::LoopbackFile{*filePath, folder, mimeTypeForExtension(extensionOf(requestPath))};
}

void WebViewAssetHandler::startTask(const std::shared_ptr<platform::SchemeTask>& task)
{
    SchemeTaskAnswer answer(stopMarks_, task);
    // The common request skips the URL parser; relayed requests need the whole URL.
    auto plain = plainRequest(task->request().url);
    // A plain path contains no '%', so it needs no decoding. The scheme is a view into the task's
    // URL, which stays alive because the task is held until serve returns.
    if (plain && !plain->path.starts_with(httpInterceptorStartIdentifier)) {
        serve(answer, plain->scheme, std::string(plain->path));
        return;
    }
    auto localUrl = platform::Url::parse(task->request().url);
    if (!localUrl) {
        answer.fail(handlerError(WebViewAssetHandlerErrorCode::invalidRequestUrl,
                                 "not an absolute URL: " + task->request().url));
        return;
    }
    // Decoding comes before the marker tests, so a marker written with escapes, such as
    // "/%5Fkeelson_file_", is recognised too.
    auto requestPath = platform::PercentEncoding::decodePath(localUrl->path());
    if (requestPath.starts_with(httpInterceptorStartIdentifier)) {
        // The relay answers after this method has returned, so it takes the answer with its shared
        // task and marks. The moved-from answer must not be used afterwards.
        relayHttpRequest(std::move(answer), *localUrl, crossOriginHeaders(localUrl->scheme()));
        return;
    }
    serve(answer, localUrl->scheme(), requestPath);
}

std::map<std::string, std::string> WebViewAssetHandler::crossOriginHeaders(std::string_view scheme) const
{
    if (!usesLiveReloadOn(scheme))
        return {};
    // This is a second, separate lock: the server URL may have been cleared since usesLiveReloadOn
    // looked, so it is tested again before use.
    auto server = serving_.lock()->serverUrl;
    return {{"Access-Control-Allow-Origin", server ? server->absoluteString() : std::string()},
            {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS, TRACE"}};
}

platform::Result<std::string> WebViewAssetHandler::filePathFor(const std::string& requestPath)
{
    if (requestPath.starts_with(fileStartIdentifier)) {
        // What remains after the marker is the device path: "/_keelson_file_/data/a.png" gives
        // "/data/a.png". It is the admitted path, not this text, that is returned for reading.
        auto file = removingEvery(requestPath, fileStartIdentifier);
        // Answered as a missing file, so a page cannot tell which files exist.
        if (auto admitted = deviceFiles_.admit(file))
            return admitted->string();
        return platform::unexpected(platform::missingFileError(file));
    }
    if (auto routed = serving_.lock()->router->route(requestPath))
        return *routed;
    return platform::unexpected(handlerError(WebViewAssetHandlerErrorCode::pathOutsideBasePath,
                                             "the path leaves the served folder: " + requestPath));
}

// Each way out ends the task once, with either fail or finish. The checks that can answer without
// the file's bytes come before loading.
void WebViewAssetHandler::serve(SchemeTaskAnswer& answer, std::string_view scheme, const std::string& requestPath)
{
    auto filePath = filePathFor(requestPath);
    if (!filePath) {
        answer.fail(filePath.error());
        return;
    }
    auto extension = extensionOf(requestPath);
    auto mimeType = mimeTypeForExtension(extension);
    auto headers = crossOriginHeaders(scheme);
    headers["Content-Type"] = mimeType;
    headers["Cache-Control"] = "no-cache";

    auto rangeHeader = headerValue(answer.request().headers, "Range");
    // The legacy layer's page script is answered with an empty body.
    static const std::string legacyScriptFile = KELLegacy::scriptResource + ".js";
    // The name may stand anywhere in the path. A request with a Range header passes by this branch
    // and is served like other files.
    if (!rangeHeader && requestPath.find(legacyScriptFile) != std::string::npos) {
        answer.respond({200, headers});
        answer.finish();
        return;
    }

    // The app's folders may still hold a device or a pipe: a device such as /dev/zero
    // has no end to read up to, and a pipe blocks the thread until someone writes.
    // (Bundle paths are not checked: the bundle holds only what the app and its
    // updater put there, and the check costs a system call per request.)
    if (requestPath.starts_with(fileStartIdentifier) && platform::isDeviceOrPipe(*filePath)) {
        answer.fail(platform::notRegularFileError(*filePath));
        return;
    }
    bool media = isMediaExtension(extension);
    // A range request sends just one slice and media files can be large, so both map the file
    // instead of reading it all up front.
    auto access = rangeHeader || media ? platform::FileBytesAccess::mapped : platform::FileBytesAccess::readAtOnce;
    auto loaded = platform::loadFileBytes(*filePath, access);
    if (!loaded) {
        answer.fail(loaded.error());
        return;
    }
    auto bytes = std::move(loaded).value();
    // The Range header is tested first, so a media file asked for by range goes to serveRange.
    if (rangeHeader)
        serveRange(answer, *rangeHeader, std::move(headers), bytes);
    else if (media)
        serveWhole(answer, platform::SchemeResponse::plain(mimeType, static_cast<std::int64_t>(bytes.size())), bytes);
    else
        serveWhole(answer, {200, std::move(headers)}, bytes);
}

void WebViewAssetHandler::serveRange(SchemeTaskAnswer& answer, const std::string& rangeHeader,
                                     std::map<std::string, std::string> headers, const platform::SharedBytes& file)
{
    auto fileSize = static_cast<std::int64_t>(file.size());
    auto parsed = parseByteRange(rangeHeader, fileSize);
    if (!parsed) {
        if (parsed.error() != ByteRangeProblem::unsatisfiable) {
            answer.fail(
                handlerError(WebViewAssetHandlerErrorCode::malformedRange, "unreadable Range header: " + rangeHeader));
            return;
        }
        headers["Content-Range"] = "bytes */" + std::to_string(fileSize);
        answer.respond({416, headers});
        answer.finish();
        return;
    }
    auto range = *parsed;
    // Both ends are inclusive, hence the + 1: 500 to 999 of a 1000-byte file is 500 bytes. Holding
    // the end to the last byte keeps the slice inside the file.
    auto length = std::min(range.end, fileSize - 1) - range.start + 1;
    headers["Accept-Ranges"] = "bytes";
    headers["Content-Range"] =
        "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" + std::to_string(fileSize);
    headers["Content-Length"] = std::to_string(length);
    answer.respond({206, headers});
    answer.send(file.slice(static_cast<std::size_t>(range.start), static_cast<std::size_t>(length)));
    answer.finish();
}

void WebViewAssetHandler::serveWhole(SchemeTaskAnswer& answer, const platform::SchemeResponse& response,
                                     platform::SharedBytes body)
{
    // The response must precede the data, and finish comes last. For an empty file send passes
    // nothing on, so the task gets just the response and the finish.
    answer.respond(response);
    answer.send(std::move(body));
    answer.finish();
}

} // namespace keelson
