// POST /updates: the device's record in, the offer of its channel out (or, where the
// channel installs no major upgrade by itself, the news of one).

#include "EndpointSupport.h"
#include "OfferRule.h"
#include "Platform/Net/Url.h"
#include "ReleaseHalts.h"

#include <regex>

namespace update_server {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

rapidjson::Value textValue(const std::string& text, Allocator& allocator)
{
    return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// A name or address with an optional port: all of a Host header that may go into
// a URL. Anything else (a path, a user, a second header) is not a host.
bool isPlainHost(const std::string& host)
{
    static const std::regex plain(R"((\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?)");
    return host.size() <= 255 && std::regex_match(host, plain);
}

// Where the device reaches this server: --public-url when given, else the host it
// asked, so that one publish folder served under several names or ports points each
// device back to the one it asked, else the address the server listens on. The
// Host header only ever builds a URL for the device that sent it, never a path.
std::string serverUrl(const ServerContext& context, const httplib::Request& request)
{
    if (!context.options.publicUrl.empty())
        return context.publicUrl;
    const std::string host = request.get_header_value("Host");
    return isPlainHost(host) ? "http://" + host : context.publicUrl;
}

// A stored URL that is absolute (a CDN's) stays; one relative to the release is
// made absolute with the release's URL.
std::string fileUrl(const std::string& releaseUrl, const std::string& stored)
{
    const auto url = platform::Url::parse(stored);
    if (url && (url->scheme() == "http" || url->scheme() == "https"))
        return stored;
    return releaseUrl + stored;
}

rapidjson::Value manifestValue(const std::vector<ManifestFile>& files, const std::string& releaseUrl,
                               Allocator& allocator)
{
    rapidjson::Value list(rapidjson::kArrayType);
    for (const ManifestFile& file : files) {
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("file_name", textValue(file.fileName, allocator), allocator);
        entry.AddMember("file_hash", textValue(file.fileHash, allocator), allocator);
        entry.AddMember("download_url", textValue(fileUrl(releaseUrl, file.downloadUrl), allocator), allocator);
        list.PushBack(entry, allocator);
    }
    return list;
}

// A major version is by semantic versioning one that breaks compatibility: the
// device is told both.
void markMajor(rapidjson::Document& body)
{
    body.AddMember("major", true, body.GetAllocator());
    body.AddMember("breaking", true, body.GetAllocator());
}

void answerRelease(httplib::Response& response, const std::string& serverUrl, const Release& release, bool major)
{
    rapidjson::Document body(rapidjson::kObjectType);
    auto& allocator = body.GetAllocator();
    const std::string releaseUrl = serverUrl + "/bundles/" + release.version + "/";
    body.AddMember("version", textValue(release.version, allocator), allocator);
    if (release.archive) {
        body.AddMember("url", textValue(releaseUrl + *release.archive, allocator), allocator);
        body.AddMember("checksum", textValue(release.checksum, allocator), allocator);
    } else {
        // The device takes the files from the manifest, but refuses an offer whose
        // "url" is no URL before it looks at the manifest: the release's files
        // folder stands in.
        body.AddMember("url", textValue(releaseUrl + "files/", allocator), allocator);
        body.AddMember("manifest", manifestValue(*release.manifest, releaseUrl, allocator), allocator);
        // A device with a public key decrypts it before it looks at the manifest.
        if (!release.checksum.empty())
            body.AddMember("checksum", textValue(release.checksum, allocator), allocator);
    }
    if (release.sessionKey)
        body.AddMember("session_key", textValue(*release.sessionKey, allocator), allocator);
    if (major)
        markMajor(body);
    answerJson(response, body);
}

// The device takes an answer with a "message" as a refusal of the automatic
// install, and one marked major as news for its page; with no "url",
// "checksum" or "manifest" there is nothing in it to install.
void announceMajor(httplib::Response& response, const Release& release)
{
    rapidjson::Document body(rapidjson::kObjectType);
    auto& allocator = body.GetAllocator();
    body.AddMember("version", textValue(release.version, allocator), allocator);
    const std::string message =
        "Major upgrade to " + release.version + " is available; it is not installed automatically";
    body.AddMember("message", textValue(message, allocator), allocator);
    markMajor(body);
    answerJson(response, body);
}

} // namespace

void addUpdateEndpoint(Routes& routes, ServerContext& context)
{
    routes.post("/updates", [&context](const httplib::Request& request, httplib::Response& response) {
        if (!admitted(context, request, response))
            return;
        auto device = deviceRecord(request, response);
        if (!device || !appAllowed(context, device->appId, response))
            return;
        auto published = publication(context, response);
        if (!published)
            return;
        std::optional<std::string> stored;
        if (device->deviceId)
            stored = context.store.deviceChannel(*device->deviceId, device->appId.value_or(""));
        const ChannelChoice choice = chooseChannel(*published, stored, device->defaultChannel);

        // An offer equal to the running version is answered all the same: the
        // device itself sees that it is current.
        const Offer offer =
            offerFor(*published, *choice.channel, *device, context.halts.halted(device->appId.value_or("")));
        if (const auto* refusal = std::get_if<Refusal>(&offer)) {
            answerRefusal(response, refusal->error, refusal->message);
        } else if (std::holds_alternative<BuiltinOffer>(offer)) {
            rapidjson::Document body(rapidjson::kObjectType);
            body.AddMember("version", "builtin", body.GetAllocator());
            answerJson(response, body);
        } else {
            const Release& release = *std::get<const Release*>(offer);
            const bool major = isMajorUpgrade(release.version, device->runningVersion());
            if (major && choice.channel->disableAutoUpdateToMajor)
                announceMajor(response, release);
            else
                answerRelease(response, serverUrl(context, request), release, major);
        }
    });
}

} // namespace update_server
