#pragma once

// The updater's logger: every updater line goes through one of these. A line has a
// level and is printed with the level's label and the logger's tag on standard
// output (or the system log), and, when a web view is attached, mirrored into the
// page's console whatever the level. Callable from any thread.

#include "Keelson/JS/JSValue.h"
#include "Platform/Threads/Guarded.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class WebView;
}

namespace tidewell {

// Lower is more severe; a logger prints the lines at or below its level.
enum class LogLevel { silent = 0, error = 1, warn = 2, info = 3, debug = 4 };

using LogLabels = std::map<LogLevel, std::string>;

// "silent", "error", "warn", "info", "debug".
std::string_view logLevelName(LogLevel level);
std::optional<LogLevel> logLevelNamed(std::string_view name);
// silent "", error "🔴", warn "🟠", info "🟢", debug "🔎".
const LogLabels& defaultLogLabels();

// The printed form of one line: a label that begins with a non-ASCII character
// (an emoji) goes first, one that begins with an ASCII character follows the tag,
// and an empty label leaves only the tag.
std::string formatLogLine(std::string_view label, std::string_view tag, std::string_view message);

// The text as a JavaScript string literal: the JSON writer's string, or
// escapedStringLiteral() should the writer refuse the text.
std::string scriptStringLiteral(std::string_view text);
// Backslash, both quotes, CR, LF, U+2028 and U+2029 escaped, in double quotes; all
// other bytes as they are.
std::string escapedStringLiteral(std::string_view text);

class Logger {
public:
    static constexpr std::string_view updaterTag = "✨  TidewellUpdater";

    // Options: "level" (a level name; an unknown one keeps the level), "labels" (an
    // object from level names to label texts, replacing every label) and
    // "useSyslog" (boolean). Members of other kinds are ignored.
    explicit Logger(std::string tag, const std::optional<keelson::JSObject>& options = std::nullopt);

    void log(LogLevel level, std::string_view message);
    void error(std::string_view message) { log(LogLevel::error, message); }
    void warn(std::string_view message) { log(LogLevel::warn, message); }
    void info(std::string_view message) { log(LogLevel::info, message); }
    void debug(std::string_view message) { log(LogLevel::debug, message); }

    // What decides whether and where a line is printed.
    struct Settings {
        // A level without a label is not logged at all, not even to the web view.
        LogLabels labels = defaultLogLabels();
        LogLevel level = LogLevel::info;
        bool useSyslog = false;
    };

    const std::string& tag() const { return tag_; }
    Settings settings() const;
    void setLevel(LogLevel level);
    void setLabels(LogLabels labels);
    void setUseSyslog(bool useSyslog);
    // Held weakly: the view belongs to its view controller. nullptr detaches.
    void setWebView(const std::shared_ptr<platform::WebView>& webView);

private:
    void applyOptions(const keelson::JSObject& options);

    struct State {
        Settings settings;
        std::weak_ptr<platform::WebView> webView;
    };

    const std::string tag_;
    platform::Guarded<State> state_;
};

} // namespace tidewell
