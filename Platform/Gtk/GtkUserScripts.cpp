/*
 * Expresses one UserScript as one or two native scripts that share source and injection time and
 * differ in the frames and URL patterns they apply to.
 */
#include "Platform/Gtk/GtkUserScripts.h"

#include <webkit/webkit.h>

#include <string>

namespace platform::gtk {

void unrefUserScript(WebKitUserScript* script) { webkit_user_script_unref(script); }

namespace {

// Each list is an array of patterns ended by a null pointer; a null list sets no restriction.
WebKitUserScript* nativeScript(const UserScript& script, WebKitUserContentInjectedFrames frames,
                               const char* const* allowList, const char* const* blockList)
{
    return webkit_user_script_new(script.source.c_str(), frames,
                                  script.injectionTime == UserScriptInjectionTime::atDocumentStart
                                      ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                      : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                  allowList, blockList);
}

} // namespace

std::vector<NativeUserScript> nativeUserScripts(const UserScript& script)
{
    std::vector<NativeUserScript> scripts;
    // One script is enough when all frames are wanted or no sub-frame origin is named. Origins on
    // a script for all frames are not read, as it runs there anyway.
    if (!script.forMainFrameOnly || script.subFrameOrigins.empty()) {
        scripts.emplace_back(nativeScript(script,
                                          script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                                  : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                          nullptr, nullptr));
        return scripts;
    }
    std::vector<std::string> patterns;
    for (const auto& origin : script.subFrameOrigins)
        patterns.push_back(origin + "/*");
    // These pointers refer to the strings in patterns, so that vector is filled completely first:
    // growing it later could move the strings. It must also live until both scripts are made.
    std::vector<const char*> list;
    for (const auto& pattern : patterns)
        list.push_back(pattern.c_str());
    list.push_back(nullptr);
    // A top frame on a listed origin is blocked here and served by the second script; a top frame
    // elsewhere gets only this one.
    scripts.emplace_back(nativeScript(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr, list.data()));
    scripts.emplace_back(nativeScript(script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, list.data(), nullptr));
    return scripts;
}

} // namespace platform::gtk
