#pragma once

// An update server on 127.0.0.1 for tests: the update, statistics and channel
// endpoints ("/updates", "/stats", "/channel_self"), every request recorded, and
// answers the test programs per endpoint, failures included: any status (404,
// 429, 500, ...), malformed JSON, a connection dropped after the head, an answer
// held back until released or slowed down.

#include "Keelson/JS/JSONText.h"
#include "Platform/Net/Url.h"
#include "tests/support/LoopbackHttpServer.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RecordedRequest {
    std::string method;
    std::string path;
    // Query items in their order, decoded.
    std::vector<std::pair<std::string, std::string>> query;
    httplib::Headers headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::nullopt : std::optional(found->second);
    }
    // The body as a JSON object; empty for a body that is not one.
    keelson::JSObject json() const
    {
        auto parsed = keelson::parseJSON(body);
        const keelson::JSObject* object = parsed ? parsed->as<keelson::JSObject>() : nullptr;
        return object ? *object : keelson::JSObject{};
    }
    // A text member of the JSON body.
    std::optional<std::string> text(const std::string& key) const
    {
        const keelson::JSObject object = json();
        const keelson::JSValue* value = object.find(key);
        const std::string* text = value ? value->as<std::string>() : nullptr;
        return text ? std::optional(*text) : std::nullopt;
    }
};

struct UpdateServerAnswer {
    int status = 200;
    std::string body = "{}";
    std::string contentType = "application/json";
    // The head goes out announcing the body, then the connection closes.
    bool dropConnection = false;
    // Waits for releaseHeld() (or the server's end) before answering.
    bool holdUntilReleased = false;
    // Answers only after this long, so requests that overlap show as overlapping.
    std::chrono::milliseconds delay{0};

    static UpdateServerAnswer json(std::string body, int status = 200)
    {
        UpdateServerAnswer answer;
        answer.status = status;
        answer.body = std::move(body);
        return answer;
    }
    static UpdateServerAnswer dropped()
    {
        UpdateServerAnswer answer;
        answer.dropConnection = true;
        return answer;
    }
    static UpdateServerAnswer held()
    {
        UpdateServerAnswer answer;
        answer.holdUntilReleased = true;
        return answer;
    }
};

class LoopbackUpdateServer {
public:
    enum class Endpoint { updates, stats, channel };
    using Responder = std::function<UpdateServerAnswer(const RecordedRequest&)>;

    LoopbackUpdateServer()
    {
        for (Endpoint endpoint : {Endpoint::updates, Endpoint::stats, Endpoint::channel}) {
            auto handler = [this, endpoint](const httplib::Request& request, httplib::Response& response) {
                handle(endpoint, request, response);
            };
            const std::string path = pathOf(endpoint);
            http_.server().Post(path, handler);
            http_.server().Put(path, handler);
            http_.server().Delete(path, handler);
            http_.server().Get(path, handler);
        }
        http_.server().set_keep_alive_timeout(1);
        http_.start();
    }

    ~LoopbackUpdateServer()
    {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        http_.stop();
    }

    LoopbackUpdateServer(const LoopbackUpdateServer&) = delete;
    LoopbackUpdateServer& operator=(const LoopbackUpdateServer&) = delete;

    static std::string pathOf(Endpoint endpoint)
    {
        switch (endpoint) {
        case Endpoint::updates:
            return "/updates";
        case Endpoint::stats:
            return "/stats";
        case Endpoint::channel:
            return "/channel_self";
        }
        return "";
    }
    std::string url(Endpoint endpoint) const { return http_.url(pathOf(endpoint)); }
    std::string updateUrl() const { return url(Endpoint::updates); }
    std::string statsUrl() const { return url(Endpoint::stats); }
    std::string channelUrl() const { return url(Endpoint::channel); }

    // Every later request to the endpoint gets this answer (by default 200 "{}").
    void answer(Endpoint endpoint, UpdateServerAnswer answer)
    {
        respond(endpoint, [answer](const RecordedRequest&) { return answer; });
    }
    // The responder runs on a server thread, once per request.
    void respond(Endpoint endpoint, Responder responder)
    {
        std::lock_guard lock(mutex_);
        responders_[endpoint] = std::move(responder);
    }

    std::vector<RecordedRequest> requests(Endpoint endpoint) const
    {
        std::lock_guard lock(mutex_);
        auto found = recorded_.find(endpoint);
        return found == recorded_.end() ? std::vector<RecordedRequest>{} : found->second;
    }
    std::size_t count(Endpoint endpoint) const { return requests(endpoint).size(); }
    // The most requests to the endpoint that were being answered at one time.
    int mostAtOnce(Endpoint endpoint) const
    {
        std::lock_guard lock(mutex_);
        auto found = mostAtOnce_.find(endpoint);
        return found == mostAtOnce_.end() ? 0 : found->second;
    }

    // Lets every held answer (and every later one) go out.
    void releaseHeld()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    void handle(Endpoint endpoint, const httplib::Request& request, httplib::Response& response)
    {
        RecordedRequest recorded{request.method, request.path, {}, request.headers, request.body};
        // The query from the target as sent: the parsed parameters lose its order.
        if (auto target = platform::Url::parse("http://127.0.0.1" + request.target))
            for (const platform::Url::QueryItem& item : target->queryItems())
                recorded.query.emplace_back(item.name, item.value.value_or(""));
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            recorded_[endpoint].push_back(recorded);
            int& atOnce = atOnce_[endpoint];
            mostAtOnce_[endpoint] = std::max(mostAtOnce_[endpoint], ++atOnce);
            responder = responders_[endpoint];
        }
        const UpdateServerAnswer answer = responder ? responder(recorded) : UpdateServerAnswer{};
        {
            std::unique_lock lock(mutex_);
            if (answer.holdUntilReleased)
                changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_ || ending_; });
            if (answer.delay.count() > 0)
                changed_.wait_for(lock, answer.delay, [this] { return ending_; });
            --atOnce_[endpoint];
        }
        response.status = answer.status;
        if (answer.dropConnection) {
            // A provider that fails closes the connection after the head.
            response.set_content_provider(answer.body.size() + 1024, answer.contentType,
                                          [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        response.set_content(answer.body, answer.contentType);
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Endpoint, Responder> responders_;
    std::map<Endpoint, std::vector<RecordedRequest>> recorded_;
    std::map<Endpoint, int> atOnce_;
    std::map<Endpoint, int> mostAtOnce_;
    bool released_ = false;
    bool ending_ = false;
    // Last: stops before what its handlers use goes.
    LoopbackHttpServer http_;
};

} // namespace testing_support
