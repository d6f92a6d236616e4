/*
 * Builds the updater's requests, runs them on one URL session and hands back each outcome as a
 * ServerAnswer. Everything sent goes through start: post passes its completion along, while send
 * wraps one around a promise and waits. Transport failures and texts that are not URLs arrive as
 * the answer's error rather than as exceptions, so callers look at error or status.
 */
#include "TidewellKeelsonUpdater/Server/RequestSession.h"

#include "Platform/Net/UrlError.h"

#include <algorithm>

#include <cmath>
#include <future>

namespace tidewell {

std::optional<int> ServerAnswer::status() const
{
    if (!response)
        return std::nullopt;
    return response->status;
}

std::string ServerAnswer::bodyText() const { return std::string(body.begin(), body.end()); }

std::optional<std::string> ServerAnswer::failureFor2xx() const
{
    // The transport failure comes first, as there may be no status beside it. With neither error
    // nor response the code becomes 0, which is outside the range and still counts as a failure.
    // 204 passes; 304 gives the status text.
    if (error)
        return describe(*error);
    const int code = status().value_or(0);
    if (code < 200 || code > 299)
        return "The server answered with HTTP status " + std::to_string(code);
    return std::nullopt;
}

std::string describe(const platform::Error& error)
{
    // Message "timed out", domain "net" and code 5 give "timed out (net 5)".
    return error.message + " (" + error.domain + " " + std::to_string(error.code) + ")";
}

std::string RequestSession::userAgentFor(const UpdateServerFields& fields)
{
    // Keeps the header's shape when a field is empty: plugin version "7.1", no app id and OS "18"
    // give "KeelsonUpdater/7.1 (unknown) ios/18". The OS version has no such fallback.
    auto orUnknown = [](const std::string& text) { return text.empty() ? std::string("unknown") : text; };
    return "KeelsonUpdater/" + orUnknown(fields.pluginVersion) + " (" + orUnknown(fields.appId) + ") ios/" +
        fields.versionOs;
}

RequestSession::RequestSession(std::string userAgent) : userAgent_(std::move(userAgent)) {}

platform::UrlRequest RequestSession::request(platform::Url url, std::string method, double timeoutSeconds,
                                             const std::optional<InfoObject>& body) const
{
    platform::UrlRequest request(std::move(url));
    request.method = std::move(method);
    request.headers.set("User-Agent", userAgent_);
    // A negative or non-finite time-out from the settings would mean "never": keep
    // the shortest one the session takes instead.
    const double seconds = std::isfinite(timeoutSeconds) ? std::max(timeoutSeconds, 0.0) : 0.0;
    // The cap comes before the multiplication and the cast, because converting a double too large
    // for long long is undefined. At most 1e9 seconds become 1e12 milliseconds, which fits; 2.5
    // seconds become 2500.
    request.timeout = std::chrono::milliseconds(static_cast<long long>(std::min(seconds, 1e9) * 1000.0));
    if (body) {
        const std::string json = body->toJSONText();
        request.headers.set("Content-Type", "application/json");
        request.body.assign(json.begin(), json.end());
    }
    return request;
}

ServerAnswer RequestSession::send(platform::UrlRequest request)
{
    // A promise can't be copied and std::function needs a copyable callable, so the lambda borrows
    // it by reference. Waiting in get keeps this frame alive until the value is set. The
    // completion has to run exactly once: a second set_value would throw, and without any the
    // caller would wait forever.
    std::promise<ServerAnswer> answered;
    std::future<ServerAnswer> answer = answered.get_future();
    start(std::move(request), [&answered](ServerAnswer received) { answered.set_value(std::move(received)); });
    return answer.get();
}

ServerAnswer RequestSession::send(const std::string& url, std::string method, double timeoutSeconds,
                                  const std::optional<InfoObject>& body)
{
    auto parsed = platform::Url::parse(url);
    if (!parsed)
        return ServerAnswer{std::nullopt, {}, platform::urlError(platform::UrlErrorCode::badUrl)};
    return send(request(std::move(*parsed), std::move(method), timeoutSeconds, body));
}

void RequestSession::post(const std::string& url, double timeoutSeconds, const InfoObject& body,
                          std::function<void(ServerAnswer)> completion)
{
    auto parsed = platform::Url::parse(url);
    if (!parsed) {
        // Runs on the caller's thread before post returns, so the caller must not hold a lock that
        // the completion takes.
        completion(ServerAnswer{std::nullopt, {}, platform::urlError(platform::UrlErrorCode::badUrl)});
        return;
    }
    start(request(std::move(*parsed), "POST", timeoutSeconds, body), std::move(completion));
}

void RequestSession::start(platform::UrlRequest request, std::function<void(ServerAnswer)> completion)
{
    auto task = session_.dataTask(std::move(request),
                                  [completion = std::move(completion)](std::optional<platform::HttpResponse> response,
                                                                       platform::Bytes body,
                                                                       std::optional<platform::Error> error) {
                                      completion(ServerAnswer{std::move(response), std::move(body), std::move(error)});
                                  });
    // The task does nothing until resumed; without this call no completion would come and send
    // would block.
    task->resume();
}

} // namespace tidewell
