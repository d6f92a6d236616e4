/*
 * Takes a page request that arrived on the local scheme, sends it to the URL named in its query
 * and hands the network's answer back as the scheme task's answer. relayHttpRequest finds and
 * parses the target, copies the page's request and starts a session task; the task's completion
 * hops to the main queue, where answerWith reports the outcome. The SchemeTaskAnswer is moved
 * along this path from step to step. A target that is missing or does not parse fails the task
 * before anything is sent.
 */
#include "Keelson/Plugins/Http/HttpRelay.h"

#include "Keelson/Web/PathMarkers.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Threads/Dispatch.h"

#include <strings.h>

#include <algorithm>

namespace keelson {

namespace {

std::optional<std::string> relayTarget(const platform::Url& localUrl)
{
    // The search stops at the first item of that name: when its value is absent or empty the
    // result is nullopt, even if a later item has a value.
    auto items = localUrl.queryItems();
    auto item = std::find_if(items.begin(), items.end(),
                             [](const platform::Url::QueryItem& item) { return item.name == httpInterceptorUrlParam; });
    if (item == items.end() || !item->value || item->value->empty())
        return std::nullopt;
    return item->value;
}

// The answer's fields as the page gets them: a repeated name is one comma-separated
// field. The session decodes any content encoding, so the fields describing the
// encoded body (its encoding and length) would be false for the bytes handed on.
std::map<std::string, std::string> fieldsForPage(const platform::HttpHeaders& headers)
{
    bool decoded = headers.contains("Content-Encoding");
    std::map<std::string, std::string> fields;
    for (const auto& field : headers.fields()) {
        if (decoded &&
            (strcasecmp(field.name.c_str(), "Content-Encoding") == 0 ||
             strcasecmp(field.name.c_str(), "Content-Length") == 0))
            continue;
        // Names compare without regard to case and the first spelling stays: "Vary: Accept"
        // followed by "vary: Origin" gives one field Vary with "Accept, Origin".
        auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& entry) {
            return strcasecmp(entry.first.c_str(), field.name.c_str()) == 0;
        });
        if (same == fields.end())
            fields.emplace(field.name, field.value);
        else
            same->second.append(", ").append(field.value);
    }
    return fields;
}

void answerWith(SchemeTaskAnswer& answer, const std::optional<platform::HttpResponse>& response, platform::Bytes body,
                const std::optional<platform::Error>& error, const std::map<std::string, std::string>& addedHeaders)
{
    // Asked on the main queue just before answering, so a stop that came while the network worked,
    // or while this block waited its turn, still counts.
    if (answer.isStopped())
        return;
    // A failure ends the task by itself; the return keeps finish() from following fail().
    if (error) {
        answer.fail(*error);
        return;
    }
    if (response) {
        auto fields = fieldsForPage(response->headers);
        for (const auto& [name, value] : addedHeaders)
            fields[name] = value;
        platform::SchemeResponse forPage{response->status, std::move(fields)};
        forPage.url = response->url.absoluteString();
        answer.respond(forPage);
        answer.send(std::move(body));
    }
    answer.finish();
}

} // namespace

void relayHttpRequest(SchemeTaskAnswer answer, const platform::Url& localUrl,
                      std::map<std::string, std::string> addedHeaders,
                      const std::shared_ptr<platform::UrlSession>& session)
{
    auto targetText = relayTarget(localUrl);
    if (!targetText) {
        answer.fail(platform::Error{HttpRelayErrorDomain, static_cast<long>(HttpRelayErrorCode::missingTarget),
                                    "the relay request names no URL in its \"u\" query item"});
        return;
    }
    auto target = platform::Url::parse(*targetText);
    if (!target) {
        answer.fail(platform::urlError(platform::UrlErrorCode::badUrl));
        return;
    }

    platform::UrlRequest request(*target);
    request.method = answer.request().method;
    for (const auto& [name, value] : answer.request().headers)
        request.headers.add(name, value);
    request.body = answer.request().body;
    // The engine keeps no cookies for what a scheme handler answers: the shared
    // storage holds the session of the relayed requests, as for native HTTP.
    request.handlesCookies = true;

    // The answer moves into the completion here, so its method, fields and body have to be read
    // before this point. The lambda is mutable so that it can move the answer on to the main queue
    // in turn.
    auto task = session->dataTask(
        std::move(request),
        [answer = std::move(answer),
         addedHeaders = std::move(addedHeaders)](std::optional<platform::HttpResponse> response, platform::Bytes body,
                                                 std::optional<platform::Error> error) mutable {
            platform::Dispatch::main().async([answer = std::move(answer), addedHeaders = std::move(addedHeaders),
                                              response = std::move(response), body = std::move(body),
                                              error = std::move(error)]() mutable {
                answerWith(answer, response, std::move(body), error, addedHeaders);
            });
        });
    task->resume();
}

} // namespace keelson
