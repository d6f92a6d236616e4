#pragma once

// The HTTP session of the update-server requests: one URL session whose every
// request carries the updater's User-Agent, the InfoObject as a JSON body and the
// request time-out (idle and connect, never a cap on the whole exchange).

#include "Platform/Base/Error.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Net/UrlSession.h"
#include "TidewellKeelsonUpdater/Server/InfoObject.h"

#include <functional>
#include <optional>
#include <string>

namespace tidewell {

// What came back from one request: the answer, or the transport failure.
struct ServerAnswer {
    std::optional<platform::HttpResponse> response;
    platform::Bytes body;
    std::optional<platform::Error> error;

    // Absent after a transport failure.
    std::optional<int> status() const;
    std::string bodyText() const;
    // Why the answer does not count for a call that takes only 2xx answers: the
    // transport failure or the status; nullopt for a 2xx answer.
    std::optional<std::string> failureFor2xx() const;
};

// The text of a transport failure in log lines and results.
std::string describe(const platform::Error& error);

class RequestSession {
public:
    // "KeelsonUpdater/<plugin version> (<app id>) ios/<OS version>", "unknown" for an
    // empty plugin version or app id.
    static std::string userAgentFor(const UpdateServerFields& fields);

    explicit RequestSession(std::string userAgent);

    const std::string& userAgent() const { return userAgent_; }

    // A request with the User-Agent and the time-out; a body goes out as JSON.
    platform::UrlRequest request(platform::Url url, std::string method, double timeoutSeconds,
                                 const std::optional<InfoObject>& body) const;

    // Blocks until the answer or the failure is there. Never on the session's own
    // delivery queue.
    ServerAnswer send(platform::UrlRequest request);
    // As send(request(...)); a text that is not a URL fails with the bad-URL error.
    ServerAnswer send(const std::string& url, std::string method, double timeoutSeconds,
                      const std::optional<InfoObject>& body);
    // Returns at once; the completion runs on the session's delivery queue, or at
    // once for a text that is not a URL.
    void post(const std::string& url, double timeoutSeconds, const InfoObject& body,
              std::function<void(ServerAnswer)> completion);

private:
    void start(platform::UrlRequest request, std::function<void(ServerAnswer)> completion);

    platform::UrlSession session_;
    const std::string userAgent_;
};

} // namespace tidewell
