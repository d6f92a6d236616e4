/*
 * Implements the platform's Backend on GTK and WebKit: it creates windows, web views and overlays,
 * and runs the application from command line to shutdown. runApplication parses the options, sets
 * up a GtkApplication and enters its main loop; the "activate" and "open" signals then lead to
 * launch, which makes the delegate and the main interface. Calls that may come before the loop
 * runs initialise GTK themselves. The web context is created on first use and, like the windows,
 * released before the application object.
 */
#include "Platform/Gtk/GtkBackend.h"

#include "Platform/App/AppPackage.h"
#include "Platform/App/ClassRegistry.h"
#include "Platform/App/MainInterface.h"
#include "Platform/Base/Fatal.h"
#include "Platform/Base/GObjectPtr.h"
#include "Platform/Gtk/CoveringWindow.h"
#include "Platform/Gtk/DesktopColorScheme.h"
#include "Platform/Gtk/DesktopLifecycle.h"
#include "Platform/Gtk/DesktopNotifications.h"
#include "Platform/Gtk/GtkActivityIndicatorOverlay.h"
#include "Platform/Gtk/GtkCoverOverlay.h"
#include "Platform/Gtk/GtkWebContext.h"
#include "Platform/Gtk/GtkWebCookieStore.h"
#include "Platform/Gtk/GtkWebView.h"
#include "Platform/Gtk/PresentedWindow.h"
#include "Platform/Gtk/TopLevelWindow.h"
#include "Platform/Gtk/WebKitEnvironment.h"
#include "Platform/Gtk/WindowScreenshot.h"
#include "Platform/Threads/Dispatch.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::gtk {

namespace {

// Every entry point that needs GTK comes through here first.
void initializeGtk()
{
    // gtk_init_check reports a missing display instead of aborting, and may be called repeatedly.
    if (!gtk_init_check())
        fatal("platform: GTK cannot open a display");
    followDesktopColorScheme();
}

// Takes the backend's own options off the command line and collects the links to
// open (the arguments that are no option; after "--", all of them); false on a
// malformed option.
bool readCommandLine(int argc, char** argv, BackendOptions& options, std::vector<std::string>& links)
{
    char* applicationId = nullptr;
    gboolean nonUnique = FALSE;
    char* screenshotFile = nullptr;
    // A negative value means the option was not given, so the delay already in options stands.
    double screenshotDelaySeconds = -1; // seconds, decimals allowed
    GOptionEntry entries[] = {
        {"application-id", 0, 0, G_OPTION_ARG_STRING, &applicationId, "Application identifier", "ID"},
        {"non-unique", 0, 0, G_OPTION_ARG_NONE, &nonUnique, "Never hand over to a running instance", nullptr},
        {"screenshot", 0, 0, G_OPTION_ARG_FILENAME, &screenshotFile, "Save a PNG of the window", "FILE"},
        {"screenshot-delay", 0, 0, G_OPTION_ARG_DOUBLE, &screenshotDelaySeconds, "Seconds before the screenshot",
         "SECONDS"},
        {}};
    GlibHandle<GOptionContext, g_option_context_free> context(g_option_context_new(nullptr));
    // GOption would otherwise answer --help itself and exit the process.
    g_option_context_set_help_enabled(context.get(), FALSE);
    g_option_context_set_ignore_unknown_options(context.get(), TRUE);
    g_option_context_add_main_entries(context.get(), entries, nullptr);

    // The parser removes the options it recognises from the array and frees them, so it works on a
    // copy and argv stays intact. The extra zeroed slot is the terminating null.
    char** arguments = g_new0(char*, argc + 1);
    for (int i = 0; i < argc; ++i)
        arguments[i] = g_strdup(argv[i]);
    GError* failure = nullptr;
    bool parsed = g_option_context_parse_strv(context.get(), &arguments, &failure);
    // Ownership is taken only after parsing, since the parser may change the array pointer and
    // sets the option strings.
    GlibHandle<char*, g_strfreev> ownedArguments(arguments);
    GlibError error(failure);
    GlibText ownedApplicationId(applicationId);
    GlibText ownedScreenshotFile(screenshotFile);
    if (!parsed)
        std::fprintf(stderr, "%s: %s\n", argv[0], error->message);
    // Unknown options are still in the array and are skipped here. For "app --foo a -- -b" the
    // links are "a" and "-b".
    bool optionsEnded = false;
    for (int i = 1; parsed && arguments[i]; ++i) {
        std::string argument = arguments[i];
        if (!optionsEnded && argument == "--")
            optionsEnded = true;
        else if (optionsEnded || !argument.starts_with("-"))
            links.push_back(std::move(argument));
    }

    if (applicationId)
        options.applicationId = applicationId;
    // The flag can only switch this on; a true value set by the caller remains.
    options.nonUnique = options.nonUnique || nonUnique;
    if (screenshotFile)
        options.screenshotFile = screenshotFile;
    // Capped at one hour before the conversion, so a huge value cannot overflow: 1.5 gives 1500,
    // and 99999 gives 3600000.
    if (parsed && screenshotDelaySeconds >= 0)
        options.screenshotDelayMilliseconds =
            static_cast<unsigned>(std::lround(std::min(screenshotDelaySeconds, 3600.0) * 1000));
    return parsed;
}

// Runs from the main loop, not inside the signal handler itself, so GTK calls are allowed. Closing
// the main window reaches terminateOnClose, which quits the application.
gboolean closeEveryWindow(gpointer application)
{
    // Closing a window changes the application's own list, so the loop walks a copy. With no
    // window there is nothing whose closing would quit, hence the direct quit.
    GlibHandle<GList, g_list_free> windows(g_list_copy(gtk_application_get_windows(GTK_APPLICATION(application))));
    if (!windows)
        g_application_quit(G_APPLICATION(application));
    for (GList* window = windows.get(); window; window = window->next)
        gtk_window_close(GTK_WINDOW(window->data));
    // The source must stay installed: a later signal is then handled too, and runApplication can
    // still remove it by its id.
    return G_SOURCE_CONTINUE;
}

// The application hears of termination while its window still exists; quitting then makes
// g_application_run return.
gboolean terminateOnClose(::GtkWindow*, gpointer application)
{
    Application::shared().terminate();
    g_application_quit(G_APPLICATION(application));
    return FALSE; // let GTK close the window
}

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(BackendOptions options) : options_(std::move(options)) {}

    std::shared_ptr<WebView> createWebView(const WebViewConfiguration& configuration) override
    {
        return std::make_shared<GtkWebView>(webContext(), configuration);
    }

    std::shared_ptr<WebCookieStore> defaultWebCookieStore() override { return webContext().cookieStore(); }

    std::shared_ptr<Window> createWindow() override
    {
        initializeGtk();
        // While an application exists the window belongs to it and keeps its main loop alive;
        // otherwise, as when no application is run, it stands alone.
        GtkWidget* window = application_ ? gtk_application_window_new(application_.get()) : gtk_window_new();
        auto created = std::make_shared<TopLevelWindow>(GTK_WINDOW(window));
        // Entries do not keep windows alive, so dead ones are dropped whenever a new window is
        // added.
        std::erase_if(windows_, [](const auto& window) { return window.expired(); });
        windows_.push_back(created);
        return created;
    }

    std::shared_ptr<Window> createCoveringWindow(const std::shared_ptr<ViewController>& covered) override
    {
        auto created = std::make_shared<CoveringWindow>(covered);
        std::erase_if(coveringWindows_, [](const auto& window) { return window.expired(); });
        coveringWindows_.push_back(created);
        return created;
    }

    void showPresented(ViewController& presenter, const std::shared_ptr<ViewController>& presented, bool,
                       std::function<void()> completion) override
    {
        initializeGtk();
        auto window = std::make_unique<PresentedWindow>(presented, windowOf(presenter));
        // Taken before the move, as the map owns the window from the next line on. Presenting a
        // controller that is already in the map destroys its earlier window.
        PresentedWindow& shown = *window;
        presentedWindows_[presented.get()] = std::move(window);
        shown.show(std::move(completion));
    }

    void hidePresented(ViewController&, const std::shared_ptr<ViewController>& presented, bool,
                       std::function<void()> completion) override
    {
        // Erasing the entry destroys the window; a controller that is not presented is no error,
        // and its completion still runs. The completion is queued rather than called, so the
        // caller returns first.
        presentedWindows_.erase(presented.get());
        if (completion)
            Dispatch::main().async(std::move(completion));
    }

    // GIO's default application for the URL's scheme, started asynchronously with
    // the display's launch context (startup notification, the right screen).
    void openUrlExternally(const std::string& url, std::function<void(bool opened)> completion) override
    {
        initializeGtk();
        GObjectPtr<GdkAppLaunchContext> context(adopt, gdk_display_get_app_launch_context(gdk_display_get_default()));
        // The launch outlives this call, so the completion moves to the heap. The callback takes
        // it back into a unique_ptr, which frees it on success and failure alike.
        auto* pending = new std::function<void(bool)>(std::move(completion));
        g_app_info_launch_default_for_uri_async(
            url.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
            +[](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(bool)>> completion(static_cast<std::function<void(bool)>*>(data));
                GError* failure = nullptr;
                bool opened = g_app_info_launch_default_for_uri_finish(result, &failure);
                if (GlibError error(failure); error)
                    std::fprintf(stderr, "platform: the system did not open a URL: %s\n", error->message);
                if (*completion)
                    (*completion)(opened);
            },
            pending);
    }

    std::shared_ptr<ActivityIndicatorOverlay> addActivityIndicatorOverlay(const std::shared_ptr<View>& view) override
    {
        initializeGtk();
        return std::make_shared<GtkActivityIndicatorOverlay>(GtkWebView::widgetOf(view.get()));
    }

    std::shared_ptr<CoverOverlay> addCoverOverlay(const std::shared_ptr<View>& view,
                                                  const CoverAppearance& appearance) override
    {
        initializeGtk();
        return std::make_shared<GtkCoverOverlay>(GtkWebView::widgetOf(view.get()), appearance);
    }

    int runApplication(int argc, char** argv, const std::string& delegateClassName) override
    {
        std::vector<std::string> links;
        if (!readCommandLine(argc, argv, options_, links))
            return EXIT_FAILURE;
        // Checked up front because gtk_application_new requires a valid identifier, and this one
        // may come from the command line.
        if (!g_application_id_is_valid(options_.applicationId.c_str())) {
            std::fprintf(stderr, "%s: \"%s\" is not a valid application identifier\n", argv[0],
                         options_.applicationId.c_str());
            return EXIT_FAILURE;
        }
        // Kept for launch, which runs later from a signal and has no access to these arguments.
        delegateClassName_ = delegateClassName;
        // Without HANDLES_OPEN GApplication would refuse the links instead of emitting "open".
        auto flags = static_cast<GApplicationFlags>(
            (options_.nonUnique ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS) | G_APPLICATION_HANDLES_OPEN);
        application_ = GObjectPtr<GtkApplication>(adopt, gtk_application_new(options_.applicationId.c_str(), flags));
        addUserNotificationActions(G_APPLICATION(application_.get()));
        g_signal_connect_swapped(application_.get(), "activate",
                                 G_CALLBACK(+[](GtkBackend* backend) { backend->activate(); }), this);
        g_signal_connect(application_.get(), "open",
                         G_CALLBACK(+[](GApplication*, GFile** files, int count, char*, GtkBackend* backend) {
                             backend->open(files, count);
                         }),
                         this);
        addLifecycleActions(G_APPLICATION(application_.get()));
        guint terminateSource = g_unix_signal_add(SIGTERM, closeEveryWindow, application_.get());
        guint interruptSource = g_unix_signal_add(SIGINT, closeEveryWindow, application_.get());

        // GApplication sees the program name and the links, which it hands to "open"
        // here or, when the app already runs, to the running instance over the bus;
        // every option is the entry point's or ours.
        std::vector<char*> arguments{argv[0]};
        // The pointers refer to the strings in links, which must stay unchanged until the run
        // returns.
        for (auto& link : links)
            arguments.push_back(link.data());
        // The terminating null is not counted: with two links the vector holds four entries and
        // the count passed is 3.
        arguments.push_back(nullptr);
        int status = g_application_run(G_APPLICATION(application_.get()), static_cast<int>(arguments.size() - 1),
                                       arguments.data());

        // The handlers carry a pointer to the application, so they go before it is released.
        g_source_remove(terminateSource);
        g_source_remove(interruptSource);
        // The windows and their views go now, while GTK and WebKit are still up.
        presentedWindows_.clear();
        // The delegate and the shared application can each hold the window; both references have
        // to go for it to be destroyed here.
        if (const auto& delegate = Application::shared().delegate())
            delegate->setWindow(nullptr);
        Application::shared().setWindow(nullptr);
        // Reset only after the window references above, since views made by createWebView were
        // given this context.
        webContext_.reset();
        application_.reset();
        // Quitting after a failed launch still yields a normal status from GLib, so the flag
        // decides.
        return launchFailed_ ? EXIT_FAILURE : status;
    }

private:
    // The window a controller's presentation stands over: the one it is presented
    // in itself, the one showing its view, the window it is the root of, the one
    // a covering window it is the root of covers, or else the application's window.
    ::GtkWindow* windowOf(const ViewController& presenter) const
    {
        if (auto presented = presentedWindows_.find(&presenter); presented != presentedWindows_.end())
            return presented->second->gtkWindow();
        // A view whose widget is not in any window has no root, and the search goes on.
        if (GtkWidget* widget = GtkWebView::widgetOf(presenter.view().get()))
            if (GtkRoot* root = gtk_widget_get_root(widget); root && GTK_IS_WINDOW(root))
                return GTK_WINDOW(root);
        for (const auto& weak : windows_)
            if (auto window = weak.lock(); window && window->rootViewController().get() == &presenter)
                return window->gtkWindow();
        // A covering window has no GTK window to offer here, so the search restarts from the
        // controller it covers. The comparison with presenter stops a controller that covers
        // itself from recursing forever.
        for (const auto& weak : coveringWindows_)
            if (auto window = weak.lock(); window && window->rootViewController().get() == &presenter)
                if (auto covered = window->covered(); covered && covered.get() != &presenter)
                    return windowOf(*covered);
        if (auto window = std::dynamic_pointer_cast<TopLevelWindow>(Application::shared().window()))
            return window->gtkWindow();
        // Null means that the presented window gets no parent.
        return nullptr;
    }

    // Launched and activated again: the one window comes forward.
    void activate()
    {
        // Signals can still arrive between a failed launch and the end of the loop; they must not
        // start a second launch.
        if (launchFailed_)
            return;
        if (auto shown = std::dynamic_pointer_cast<TopLevelWindow>(Application::shared().window()))
            shown->show();
        else
            launch();
    }

    // Links opened with the app, before launch (the links given when it started) or
    // while it runs (handed over by a later start).
    void open(GFile** files, int count)
    {
        // No window means that launch has not run yet. The URL has to be set before activate, so
        // that the delegate can see it while launching.
        if (!Application::shared().window() && count > 0) {
            GlibText first(g_file_get_uri(files[0]));
            Application::shared().setLaunchUrl(Url::parse(first.get()));
        }
        // GApplication emits "open" in place of "activate" when there are links, so launching or
        // bringing the window forward is done from here.
        activate();
        if (launchFailed_)
            return;
        // The first link is delivered here as well, even when it was also the launch URL. One that
        // does not parse is reported and the rest still open.
        for (int i = 0; i < count; ++i) {
            GlibText text(g_file_get_uri(files[i]));
            if (auto url = Url::parse(text.get()))
                Application::shared().openLink(*url);
            else
                std::fprintf(stderr, "platform: cannot open \"%s\": not a URL\n", text.get());
        }
    }

    // The delegate, the main interface, then the window on screen. A package whose
    // main interface cannot be made ends the application with status 1 before any
    // window shows.
    void launch()
    {
        auto& application = Application::shared();
        auto delegate = ClassRegistry<ApplicationDelegate>::shared().create(delegateClassName_);
        if (!delegate)
            fatal("platform: no application delegate class named \"" + delegateClassName_ + "\"");
        // The delegate is in place before the main interface is loaded and before finishLaunching.
        application.setDelegate(std::move(delegate));

        auto loaded = loadMainInterface(application, *this, AppPackage::main()->infoPlist());
        if (!loaded) {
            std::fprintf(stderr, "platform: cannot make the main interface: %s\n", loaded.error().c_str());
            // Set before quitting, so that activate and open do nothing more and runApplication
            // returns failure.
            launchFailed_ = true;
            g_application_quit(G_APPLICATION(application_.get()));
            return;
        }
        // The cast is unchecked: it relies on the main window being a TopLevelWindow, the type
        // createWindow makes.
        auto window = std::static_pointer_cast<TopLevelWindow>(*loaded);
        // The close, lifecycle and screenshot handlers are connected before finishLaunching,
        // because the window may already be shown during that call.
        g_signal_connect(window->gtkWindow(), "close-request", G_CALLBACK(terminateOnClose), application_.get());
        followWindowLifecycle(window->gtkWindow());
        if (!options_.screenshotFile.empty())
            saveWindowScreenshotAfterShown(window->gtkWindow(), options_.screenshotFile,
                                           options_.screenshotDelayMilliseconds);
        application.finishLaunching();
        // A window shown while launching is left as it is. Otherwise it becomes key only if it has
        // a root view controller, and is merely shown if not.
        if (window->isVisible())
            return;
        if (window->rootViewController())
            window->makeKeyAndVisible();
        else
            window->show();
    }

    // runApplication overwrites these with command-line values.
    BackendOptions options_;
    // Creation waits for the first web view or cookie store request. The reference is valid until
    // runApplication resets the context at its end.
    GtkWebContext& webContext()
    {
        initializeGtk();
        if (!webContext_)
            webContext_ = std::make_unique<GtkWebContext>(options_.webDataDirectory);
        return *webContext_;
    }

    std::unique_ptr<GtkWebContext> webContext_;
    // Null before runApplication and again after it; createWindow relies on this to choose the
    // kind of window.
    GObjectPtr<GtkApplication> application_;
    // Weak, so that windowOf can search the windows without prolonging their lives.
    std::vector<std::weak_ptr<TopLevelWindow>> windows_;
    std::vector<std::weak_ptr<CoveringWindow>> coveringWindows_;
    // Keyed by the presented controller, which its presenter keeps alive meanwhile.
    std::map<const ViewController*, std::unique_ptr<PresentedWindow>> presentedWindows_;
    std::string delegateClassName_;
    // Once true it stays true; nothing resets it for another run.
    bool launchFailed_ = false;
};

} // namespace

std::unique_ptr<Backend> createBackend(BackendOptions options)
{
    // The environment is prepared before anything here initialises GTK or creates a web context,
    // both of which wait for first use.
    prepareWebKitEnvironment();
    // Can precede the application, since the presenter looks for a running one each time it shows
    // or withdraws.
    presentUserNotificationsOnDesktop();
    return std::make_unique<GtkBackend>(std::move(options));
}

} // namespace platform::gtk
