#pragma once

// The answer a page got to one plugin call, read back from the scripts a headless
// web view was asked to evaluate: the bridge answers a call with a script that names
// its callback id and carries the data or the error as JSON.

#include "Keelson/JS/JSONText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct PageAnswer {
    bool success = false;
    // None when the call resolved without data.
    std::optional<keelson::JSValue> data;

    const keelson::JSObject& object() const
    {
        static const keelson::JSObject none;
        const auto* found = data ? data->as<keelson::JSObject>() : nullptr;
        return found ? *found : none;
    }
    std::string text(const std::string& key) const
    {
        const keelson::JSValue* value = object().find(key);
        const std::string* found = value ? value->as<std::string>() : nullptr;
        return found ? *found : std::string("<none>");
    }
    keelson::JSObject member(const std::string& key) const
    {
        const keelson::JSValue* value = object().find(key);
        const auto* found = value ? value->as<keelson::JSObject>() : nullptr;
        return found ? *found : keelson::JSObject{};
    }
};

// What one answer script carries.
inline PageAnswer answerIn(const std::string& script)
{
    PageAnswer answer{script.find("success: true") != std::string::npos, std::nullopt};
    const std::string key = answer.success ? "data: " : "error: ";
    auto payload = script.substr(script.find(key) + key.size());
    payload = payload.substr(0, payload.rfind("})"));
    if (payload.find_first_not_of(" \n") != std::string::npos && !payload.starts_with("undefined")) {
        if (auto parsed = keelson::parseJSON(payload))
            answer.data = std::move(parsed).value();
        EXPECT_TRUE(answer.data) << script;
    }
    return answer;
}

// The answer to the call with this callback id; none while the call is unanswered.
inline std::optional<PageAnswer> answerAmong(const std::vector<std::string>& scripts, const std::string& callbackId)
{
    for (const std::string& script : scripts)
        if (script.find("callbackId: '" + callbackId + "'") != std::string::npos)
            return answerIn(script);
    return std::nullopt;
}

} // namespace testing_support
