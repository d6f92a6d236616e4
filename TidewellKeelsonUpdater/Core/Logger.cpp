/*
 * Turns each message into a printed line and a console call for the page. log copies the settings
 * and the weak view reference under the lock, releases it, prints on the calling thread and queues
 * the script for the main thread. The level decides only about printing, while a missing label
 * stops both outputs. The formatting and quoting helpers work on their arguments alone and need no
 * lock.
 */
#include "TidewellKeelsonUpdater/Core/Logger.h"

#include "Keelson/JS/JSONText.h"
#include "Platform/Threads/Dispatch.h"
#include "Platform/Web/WebView.h"
#include "TidewellKeelsonUpdater/Core/EnumTextTable.h"

#include <syslog.h>

#include <array>
#include <cstdio>
#include <utility>

namespace tidewell {

namespace {

// Read in both directions by logLevelName and logLevelNamed. Names match exactly, so "Error" is
// not a level.
constexpr std::array<std::pair<LogLevel, std::string_view>, 5> levelNames{{
    {LogLevel::silent, "silent"},
    {LogLevel::error, "error"},
    {LogLevel::warn, "warn"},
    {LogLevel::info, "info"},
    {LogLevel::debug, "debug"},
}};

// The system log's levels: warnings are the log's default (notice) level.
int syslogPriority(LogLevel level)
{
    switch (level) {
    case LogLevel::error:
        return LOG_ERR;
    case LogLevel::warn:
        return LOG_NOTICE;
    case LogLevel::debug:
        return LOG_DEBUG;
    // Takes info and also silent, which can be passed to log like any other level.
    default:
        return LOG_INFO;
    }
}

std::string_view consoleMethod(LogLevel level)
{
    switch (level) {
    case LogLevel::error:
        return "error";
    case LogLevel::warn:
        return "warn";
    case LogLevel::debug:
        return "debug";
    default:
        return "info";
    }
}

// One stdio call per line, so lines from several threads never interleave.
void printLine(std::string line)
{
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed at once, so a line is not held back in the buffer when stdout is a file or pipe, nor
    // lost in a crash.
    std::fflush(stdout);
}

// The text must not be empty, as front() needs a character; formatLogLine tests for that first. In
// UTF-8 an emoji starts with a byte of 0x80 or more.
bool beginsWithAscii(std::string_view text) { return static_cast<unsigned char>(text.front()) < 0x80; }

} // namespace

std::string_view logLevelName(LogLevel level) { return textOf(levelNames, level); }

std::optional<LogLevel> logLevelNamed(std::string_view name) { return valueNamed<LogLevel>(levelNames, name); }

const LogLabels& defaultLogLabels()
{
    static const LogLabels labels{
        {LogLevel::silent, ""},   {LogLevel::error, "🔴"}, {LogLevel::warn, "🟠"},
        {LogLevel::info, "🟢"}, {LogLevel::debug, "🔎"},
    };
    return labels;
}

std::string formatLogLine(std::string_view label, std::string_view tag, std::string_view message)
{
    // With tag "T" and message "m", the label "🔴" gives "🔴 [T]: m", the label "E" gives "[T] E: m"
    // and an empty label gives "[T]: m".
    std::string line;
    if (label.empty())
        line.append("[").append(tag).append("]: ");
    else if (beginsWithAscii(label))
        line.append("[").append(tag).append("] ").append(label).append(": ");
    else
        line.append(label).append(" [").append(tag).append("]: ");
    return line.append(message);
}

std::string escapedStringLiteral(std::string_view text)
{
    std::string literal = "\"";
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        const std::string_view rest = text.substr(index);
        // U+2028 and U+2029 end a line inside older JavaScript string literals.
        if (rest.starts_with("\u2028") || rest.starts_with("\u2029")) {
            literal += rest.starts_with("\u2028") ? "\\u2028" : "\\u2029";
            // Each separator is three bytes in UTF-8; two are skipped here and the loop's own step
            // passes the third.
            index += 2;
        } else if (c == '\\' || c == '"' || c == '\'') {
            literal.append(1, '\\').append(1, c);
        } else if (c == '\n') {
            literal += "\\n";
        } else if (c == '\r') {
            literal += "\\r";
        } else {
            literal += c;
        }
    }
    return literal + "\"";
}

std::string scriptStringLiteral(std::string_view text)
{
    auto written = keelson::writeJSON(keelson::JSValue(std::string(text)));
    return written ? *written : escapedStringLiteral(text);
}

Logger::Logger(std::string tag, const std::optional<keelson::JSObject>& options) : tag_(std::move(tag))
{
    if (options)
        applyOptions(*options);
}

void Logger::applyOptions(const keelson::JSObject& options)
{
    // Held until the end, so a line logged from another thread sees the options either all applied
    // or not at all.
    auto state = state_.lock();
    Settings& settings = state->settings;
    if (const auto* name = options.find("level"); name && name->is<std::string>()) {
        if (auto level = logLevelNamed(*name->as<std::string>()))
            settings.level = *level;
    }
    if (const auto* labels = options.find("labels"); labels && labels->is<keelson::JSObject>()) {
        // Levels the object leaves out lose their label, and log drops their lines: {"error": "E"}
        // leaves only errors logged.
        settings.labels.clear();
        for (const auto& [name, label] : *labels->as<keelson::JSObject>()) {
            auto level = logLevelNamed(name);
            if (level && label.is<std::string>())
                settings.labels[*level] = *label.as<std::string>();
        }
    }
    if (const auto* useSyslog = options.find("useSyslog"); useSyslog && useSyslog->is<bool>())
        settings.useSyslog = *useSyslog->as<bool>();
}

void Logger::log(LogLevel level, std::string_view message)
{
    std::string labelText;
    bool printed;
    bool toSyslog;
    std::weak_ptr<platform::WebView> webView;
    {
        // The lock covers only the copying, so slow output does not block other threads.
        auto state = state_.lock();
        const Settings& settings = state->settings;
        auto label = settings.labels.find(level);
        if (label == settings.labels.end())
            return;
        labelText = label->second;
        // At level info (3) a debug line (4) is not printed, but it still goes on to the web view
        // below.
        printed = level <= settings.level;
        toSyslog = settings.useSyslog;
        webView = state->webView;
    }

    if (printed) {
        std::string line = formatLogLine(labelText, tag_, message);
        // The line is passed as an argument and not as the format, so a percent sign in a message
        // stays plain text.
        if (toSyslog)
            ::syslog(syslogPriority(level), "%s", line.c_str());
        else
            printLine(std::move(line));
    }

    if (webView.expired())
        return;
    std::string script = "console.";
    script.append(consoleMethod(level)).append("(");
    script.append(scriptStringLiteral(labelText + " " + tag_ + " : " + std::string(message))).append(")");
    // Only the weak reference is captured, so a queued line does not keep the view alive; it is
    // locked again because the view may be gone by the time this runs.
    platform::Dispatch::main().async([webView, script = std::move(script)] {
        if (auto view = webView.lock())
            view->evaluateJavaScript(script);
    });
}

Logger::Settings Logger::settings() const { return state_.lock()->settings; }

void Logger::setLevel(LogLevel level) { state_.lock()->settings.level = level; }

void Logger::setLabels(LogLabels labels) { state_.lock()->settings.labels = std::move(labels); }

void Logger::setUseSyslog(bool useSyslog) { state_.lock()->settings.useSyslog = useSyslog; }

void Logger::setWebView(const std::shared_ptr<platform::WebView>& webView) { state_.lock()->webView = webView; }

} // namespace tidewell
