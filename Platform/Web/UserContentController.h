#pragma once

// What a web view's pages get besides their own content: scripts run at document
// start or end, and the named handlers pages post messages to. Shared by the web
// views configured with it; scripts and handlers may be added after a view exists
// (scripts take effect from the next page load, handlers at once).

#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class UserScriptInjectionTime { atDocumentStart, atDocumentEnd };

struct UserScript {
    std::string source;
    UserScriptInjectionTime injectionTime = UserScriptInjectionTime::atDocumentStart;
    bool forMainFrameOnly = true;
    // Frames inside the page that run a main-frame-only script as well: those whose
    // document's URL is on one of these origins, "scheme://host", and has a path.
    // (The forms WebKit's URL patterns have: no port, a path; so about:blank and
    // srcdoc documents and an origin's bare address are on none.)
    std::vector<std::string> subFrameOrigins;

    // Whether a new document at `url` runs the script, in the main frame or in one
    // inside the page.
    bool runsIn(bool mainFrame, const std::string& url) const;
};

// What the page posted to a named message handler, as JSON text.
struct ScriptMessage {
    std::string name;
    std::string bodyJson;
};

class ScriptMessageHandler {
public:
    virtual ~ScriptMessageHandler() = default;
    // Main thread.
    virtual void didReceiveScriptMessage(const ScriptMessage& message) = 0;
};

class UserContentController {
public:
    // Main thread only, like everything here.
    void addUserScript(const UserScript& script);
    void removeAllUserScripts();
    const std::vector<UserScript>& userScripts() const { return scripts_; }

    // Held weakly: the handler usually owns this controller.
    void addScriptMessageHandler(const std::string& name, std::weak_ptr<ScriptMessageHandler> handler);
    void removeScriptMessageHandler(const std::string& name);
    void removeAllScriptMessageHandlers();
    std::vector<std::string> scriptMessageHandlerNames() const;
    // nullptr when no live handler has that name.
    std::shared_ptr<ScriptMessageHandler> scriptMessageHandler(const std::string& name) const;

    // How a backend follows changes made after its view was created.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void userScriptsChanged() = 0;
        virtual void scriptMessageHandlerAdded(const std::string& name) = 0;
        virtual void scriptMessageHandlerRemoved(const std::string& name) = 0;
    };
    void addObserver(std::weak_ptr<Observer> observer);

private:
    template <typename Notify>
    void notifyObservers(const Notify& notify);

    std::vector<UserScript> scripts_;
    std::vector<std::pair<std::string, std::weak_ptr<ScriptMessageHandler>>> handlers_;
    std::vector<std::weak_ptr<Observer>> observers_;
};

} // namespace platform
