// Modal presentation on GTK: the windows the backend puts up for presented
// controllers, popovers and alerts, looked at and pressed in-process as a user
// would, and taken down again; and the bridge's presentations and alerts over the
// game's window.

#include "Keelson/KeelsonBridge.h"
#include "Platform/App/AlertController.h"
#include "Platform/App/Backend.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Gtk/GtkWebView.h"
#include "Platform/Gtk/TopLevelWindow.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkBridgeHost.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/InstancePackage.h"
#include "tests/support/Patience.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After GoogleTest: Xlib defines None and Bool as macros.
#include <gdk/x11/gdkx.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::AlertController;
using platform::ViewController;

namespace {

using testing_support::patience;

// Lists hidden windows as well as shown ones, so a window left behind unmapped still counts. The
// list is ours to free but holds no references to the windows, so the returned pointers are good
// only while GTK keeps those windows alive.
std::vector<GtkWindow*> toplevels()
{
    std::vector<GtkWindow*> windows;
    GList* list = gtk_window_list_toplevels();
    for (GList* item = list; item; item = item->next)
        windows.push_back(GTK_WINDOW(item->data));
    g_list_free(list);
    return windows;
}

// The window standing over the parent, or nullptr.
GtkWindow* windowOver(GtkWindow* parent)
{
    // Only the direct parent is compared: a window standing over a sheet is not found from the
    // sheet's own parent. With several matches, the first in GTK's list wins.
    for (GtkWindow* window : toplevels())
        if (gtk_window_get_transient_for(window) == parent)
            return window;
    return nullptr;
}

// Walks the tree depth first, a match before its own descendants and those before its next
// sibling. Tests index the result, so buttons[0] is the earlier button in the widget tree. The
// root itself is not tested.
std::vector<GtkWidget*> descendantsOfType(GtkWidget* root, GType type)
{
    std::vector<GtkWidget*> found;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(child, type))
            found.push_back(child);
        // A match is searched too, so a label nested inside another match is not missed.
        auto deeper = descendantsOfType(child, type);
        found.insert(found.end(), deeper.begin(), deeper.end());
    }
    return found;
}

// The texts of the labels standing on their own (not those inside buttons or entries).
std::vector<std::string> labelTexts(GtkWidget* root)
{
    std::vector<std::string> texts;
    // Empty labels show nothing; GTK itself sometimes adds one (a lazily built
    // title or tooltip), so only the texts a person can read count.
    for (GtkWidget* label : descendantsOfType(root, GTK_TYPE_LABEL)) {
        std::string text = gtk_label_get_text(GTK_LABEL(label));
        // A button's caption and an entry's placeholder are labels in GTK as well. Without the
        // ancestor checks the rename alert would also yield "Cancel", "Rename" and "new name"
        // beside its title and message.
        if (!text.empty() && !gtk_widget_get_ancestor(label, GTK_TYPE_BUTTON) &&
            !gtk_widget_get_ancestor(label, GTK_TYPE_ENTRY))
            texts.push_back(std::move(text));
    }
    return texts;
}

// Runs the window's Escape shortcut, as the key would; false when it has none.
bool pressEscape(GtkWindow* window)
{
    // The returned model belongs to the caller, and each item fetched from it carries a reference
    // of its own; hence the unref at the end of each loop round and of the model after the loops.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window));
    GtkShortcut* escape = nullptr;
    // Both loops also stop on escape, so the first matching shortcut is the one used and no later
    // match overwrites the held reference.
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !escape; ++i) {
        auto* controller = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_SHORTCUT_CONTROLLER(controller)) {
            // A shortcut controller is itself the list model of its shortcuts, so no separate list
            // has to be fetched or released.
            GListModel* shortcuts = G_LIST_MODEL(controller);
            for (guint j = 0; j < g_list_model_get_n_items(shortcuts) && !escape; ++j) {
                auto* shortcut = GTK_SHORTCUT(g_list_model_get_item(shortcuts, j));
                GtkShortcutTrigger* trigger = gtk_shortcut_get_trigger(shortcut);
                // Only a plain key trigger matches, by key value alone. The extra reference keeps
                // the shortcut alive past the unref below and past the end of the controller that
                // holds it.
                if (GTK_IS_KEYVAL_TRIGGER(trigger) &&
                    gtk_keyval_trigger_get_keyval(GTK_KEYVAL_TRIGGER(trigger)) == GDK_KEY_Escape)
                    escape = GTK_SHORTCUT(g_object_ref(shortcut));
                g_object_unref(shortcut);
            }
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    if (!escape)
        return false;
    g_object_ref(window); // the shortcut may take the window down
    // The action is run directly, so neither keyboard focus nor a real key event is needed. Its
    // result is ignored: true means a shortcut was found and run, not that the window closed,
    // which the alert without a cancel action relies on.
    gtk_shortcut_action_activate(gtk_shortcut_get_action(escape), GTK_SHORTCUT_ACTION_EXCLUSIVE, GTK_WIDGET(window),
                                 nullptr);
    g_object_unref(window);
    g_object_unref(escape);
    return true;
}

struct ScreenRect {
    int x, y, width, height;
};

// Asks the X server where the window really is, since GTK 4 does not report window positions. This
// needs the X11 backend and a window that already has its surface.
ScreenRect screenRectOf(GtkWindow* window)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    Display* display = GDK_SURFACE_XDISPLAY(surface);
    ::Window root, child;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(display, GDK_SURFACE_XID(surface), &root, &x, &y, &width, &height, &border, &depth);
    // XGetGeometry gives a position relative to the parent window, which may be a window manager's
    // frame. Translating the surface's own (0, 0) to the root overwrites x and y with screen
    // coordinates.
    XTranslateCoordinates(display, GDK_SURFACE_XID(surface), root, 0, 0, &x, &y, &child);
    return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

// Where a point of a widget is on the screen.
std::pair<double, double> screenPointOf(GtkWidget* widget, double x, double y)
{
    GtkNative* native = gtk_widget_get_native(widget);
    graphene_point_t local = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), inNative;
    EXPECT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &local, &inNative));
    double shadowX, shadowY;
    // The surface can start outside the widget area, as when it includes a drawn shadow, so this
    // offset is needed between widget and surface coordinates.
    gtk_native_get_surface_transform(native, &shadowX, &shadowY);
    ScreenRect surface = screenRectOf(GTK_WINDOW(native));
    // For a surface at (10, 20) without a shadow, and a widget at the window's origin, the point
    // (650, 425) becomes (660, 445).
    return {surface.x + inNative.x + shadowX, surface.y + inNative.y + shadowY};
}

// A window of the backend with a root controller, the way the app (a web view as
// root view) or the runtime (a temporary window, a plain root view) makes one.
struct Host {
    explicit Host(bool webRoot)
    {
        auto& backend = platform::Backend::current();
        window = backend.createWindow();
        root = std::make_shared<ViewController>();
        if (webRoot) {
            webView = backend.createWebView({});
            root->setView(webView);
        }
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // The cast is unchecked and relies on the fixture having installed the GTK backend before
        // a Host is made.
        gtkWindow = std::static_pointer_cast<platform::gtk::TopLevelWindow>(window)->gtkWindow();
        // On screen and laid out, so presentations have a size to cover and a place to centre on.
        GtkWidget* shown = GTK_WIDGET(gtkWindow);
        // Being mapped is not enough, because the width stays 0 until the first layout. EXPECT is
        // used since ASSERT returns from its function, which a constructor does not allow.
        EXPECT_TRUE(platform::MainLoop::runUntil(
            [&] { return gtk_widget_get_mapped(shown) && gtk_widget_get_width(shown) > 0; }, patience));
    }

    // Presents and waits for the completion.
    void present(const std::shared_ptr<ViewController>& presenter, const std::shared_ptr<ViewController>& controller)
    {
        bool shown = false;
        presenter->present(controller, true, [&] { shown = true; });
        // A failed ASSERT leaves only this helper, not the calling test, so callers go on to check
        // for the window themselves.
        ASSERT_TRUE(platform::MainLoop::runUntil([&] { return shown; }, patience));
    }

    std::shared_ptr<platform::Window> window;
    std::shared_ptr<ViewController> root;
    // Stays null when the host is made with a plain root view.
    std::shared_ptr<platform::WebView> webView;
    // Taken from window without a reference of its own.
    GtkWindow* gtkWindow = nullptr;
};

class Presentation : public testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one GTK process state. Those that count
    // toplevels depend on the earlier tests having taken their windows down.
    static void SetUpTestSuite() { testing_support::installGtkTestBackend("com.tidewell.test.e2e.presentation"); }
};

TEST_F(Presentation, AnAlertIsADialogOverItsWindowAnsweredThroughItsButtons)
{
    Host host(false);
    auto alert = std::make_shared<AlertController>("Rename", "Pick a new name");
    alert->addTextField({"new name", ""});
    std::vector<std::string> answers;
    alert->addAction({"Cancel", AlertController::ActionStyle::cancel, [&] { answers.push_back("cancel"); }});
    // The handler captures alert by reference; a shared pointer copied into it would make the
    // alert own itself. The answer records two things: whether the typed text had reached the
    // alert by then, and, by the suffix, whether the alert was still presented.
    alert->addAction({"Rename", AlertController::ActionStyle::defaultStyle, [&] {
                          answers.push_back("rename to " + alert->textFields()[0].text +
                                            (host.root->presentedViewController() ? " while shown" : ""));
                      }});
    host.present(host.root, alert);

    GtkWindow* dialog = windowOver(host.gtkWindow);
    ASSERT_NE(dialog, nullptr) << "the alert stands over the window its presenter is the root of";
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(dialog)));
    EXPECT_STREQ(gtk_window_get_title(dialog), "Rename");
    EXPECT_EQ(labelTexts(GTK_WIDGET(dialog)), (std::vector<std::string>{"Rename", "Pick a new name"}));
    auto entries = descendantsOfType(GTK_WIDGET(dialog), GTK_TYPE_ENTRY);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(entries[0])), "new name");
    auto buttons = descendantsOfType(GTK_WIDGET(dialog), GTK_TYPE_BUTTON);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(buttons[0])), "Cancel");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(buttons[1])), "Rename");
    EXPECT_EQ(gtk_window_get_default_widget(dialog), buttons[1]) << "the first default-style action is the default";

    gtk_editable_set_text(GTK_EDITABLE(entries[0]), "Grace");
    // Emitting the signal runs its handlers before returning. The checks right after it therefore
    // require the dialog to be down at once, while the action's handler may follow on the main
    // loop and is waited for.
    g_signal_emit_by_name(buttons[1], "clicked");

    EXPECT_EQ(windowOver(host.gtkWindow), nullptr);
    EXPECT_EQ(host.root->presentedViewController(), nullptr);
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return !answers.empty(); }, patience));
    // No " while shown" at the end: the presentation was already over when the handler ran.
    EXPECT_EQ(answers, (std::vector<std::string>{"rename to Grace"}));
    EXPECT_EQ(alert->textFields()[0].text, "Grace");
}

TEST_F(Presentation, EscapeChoosesTheCancelActionAndAnAlertWithoutOneWaitsForAnAnswer)
{
    Host host(false);
    // Both rounds use the same host, so the second alert can only be presented properly once the
    // first has been dismissed.
    for (bool cancellable : {true, false}) {
        SCOPED_TRACE(cancellable ? "with a cancel action" : "without a cancel action");
        auto alert = std::make_shared<AlertController>("Quit?", "");
        std::vector<std::string> answers;
        alert->addAction({"Quit", AlertController::ActionStyle::destructive, [&] { answers.push_back("quit"); }});
        if (cancellable)
            alert->addAction({"Stay", AlertController::ActionStyle::cancel, [&] { answers.push_back("stay"); }});
        host.present(host.root, alert);
        GtkWindow* dialog = windowOver(host.gtkWindow);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(static_cast<bool>(gtk_window_get_deletable(dialog)), cancellable);
        EXPECT_EQ(gtk_window_get_default_widget(dialog), nullptr) << "no default-style action, no default button";

        // The shortcut must exist in both rounds; without a cancel action it is run but must
        // change nothing.
        ASSERT_TRUE(pressEscape(dialog));

        if (cancellable) {
            EXPECT_EQ(windowOver(host.gtkWindow), nullptr);
            ASSERT_TRUE(platform::MainLoop::runUntil([&] { return !answers.empty(); }, patience));
            EXPECT_EQ(answers, (std::vector<std::string>{"stay"}));
            continue;
        }
        EXPECT_EQ(windowOver(host.gtkWindow), dialog);
        EXPECT_EQ(host.root->presentedViewController(), alert);
        // GTK destroys a window on a close request unless a handler stops it, so the dialog still
        // being there shows that the request was refused.
        gtk_window_close(dialog); // the window manager's close button
        EXPECT_EQ(windowOver(host.gtkWindow), dialog);
        // at(0) throws when there is no button, where [0] would be undefined behaviour.
        g_signal_emit_by_name(descendantsOfType(GTK_WIDGET(dialog), GTK_TYPE_BUTTON).at(0), "clicked");
        ASSERT_TRUE(platform::MainLoop::runUntil([&] { return !answers.empty(); }, patience));
        // The exact list also shows that neither Escape nor the close request added an answer of
        // its own.
        EXPECT_EQ(answers, (std::vector<std::string>{"quit"}));
    }
}

TEST_F(Presentation, APresentedControllerCoversItsParentModallyUntilDismissed)
{
    Host host(true);
    auto sheet = std::make_shared<ViewController>();
    auto sheetView = platform::Backend::current().createWebView({});
    sheet->setView(sheetView);
    host.present(host.root, sheet);

    GtkWindow* window = windowOver(host.gtkWindow);
    ASSERT_NE(window, nullptr) << "the sheet stands over the window showing its presenter's view";
    EXPECT_TRUE(gtk_window_get_modal(window));
    EXPECT_TRUE(gtk_window_get_decorated(window));
    // The web view's widget is the window's direct child, with no container between them.
    EXPECT_EQ(gtk_window_get_child(window), platform::gtk::GtkWebView::widgetOf(sheetView.get()));
    int width = 0, height = 0;
    // Reads the size the backend asked for, which does not depend on what the window manager made
    // of it.
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(width, gtk_widget_get_width(GTK_WIDGET(host.gtkWindow)));
    EXPECT_EQ(height, gtk_widget_get_height(GTK_WIDGET(host.gtkWindow)));

    bool dismissed = false;
    host.root->dismiss(true, [&] { dismissed = true; });
    // The window has to be gone when dismiss returns; only the completion is allowed to come
    // later.
    EXPECT_EQ(windowOver(host.gtkWindow), nullptr);
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return dismissed; }, patience));
    EXPECT_EQ(sheet->presentingViewController(), nullptr);
}

TEST_F(Presentation, NestedWindowsStackAndGoWithTheirPresenters)
{
    Host host(false);
    auto sheet = std::make_shared<ViewController>();
    auto inner = std::make_shared<ViewController>();
    host.present(host.root, sheet);
    GtkWindow* sheetWindow = windowOver(host.gtkWindow);
    ASSERT_NE(sheetWindow, nullptr);
    host.present(sheet, inner);
    ASSERT_NE(windowOver(sheetWindow), nullptr) << "a presented controller's own presentation stands over its window";

    // Closing a window dismisses its controller, and what that one presents.
    gtk_window_close(sheetWindow);
    EXPECT_EQ(windowOver(host.gtkWindow), nullptr);
    EXPECT_EQ(host.root->presentedViewController(), nullptr);
    EXPECT_EQ(sheet->presentedViewController(), nullptr);
    // The inner window can no longer be looked up through its parent, which is closed, so the
    // count stands in for it: one toplevel left means only the host's window remains.
    EXPECT_EQ(toplevels().size(), 1u);

    // A presenter that goes away takes its presentation with it.
    host.present(host.root, sheet);
    ASSERT_NE(windowOver(host.gtkWindow), nullptr);
    // The window and the Host each hold the old root, so it must be replaced here and reset below
    // before it can go away.
    host.window->setRootViewController(std::make_shared<ViewController>());
    host.root.reset();
    EXPECT_EQ(windowOver(host.gtkWindow), nullptr);
    // The test still holds the sheet, so it outlives its presenter and must have lost its link to
    // it.
    EXPECT_EQ(sheet->presentingViewController(), nullptr);
}

TEST_F(Presentation, APopoverIsASmallUndecoratedWindowCentredOnItsSource)
{
    Host host(true);
    GtkWidget* source = platform::gtk::GtkWebView::widgetOf(host.webView.get());
    struct Case {
        const char* name;
        platform::Rect sourceRect;
        // For the first case the middle of the rectangle is 600 + 100 / 2 = 650 and 400 + 50 / 2 =
        // 425. The empty rectangle of the second stands for the whole view, whose size is known
        // only at run time, hence the -1.
        double centreX, centreY; // in the source view; negative: its middle
    };
    const Case cases[] = {
        {"on the source rectangle", {600, 400, 100, 50}, 650, 425},
        {"on the whole source view", {}, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto popover = std::make_shared<ViewController>();
        popover->modalPresentationStyle = platform::ModalPresentationStyle::popover;
        popover->preferredContentSize = {200, 100};
        popover->popover.sourceView = host.webView;
        popover->popover.sourceRect = c.sourceRect;
        host.present(host.root, popover);

        GtkWindow* window = windowOver(host.gtkWindow);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(gtk_window_get_modal(window));
        EXPECT_FALSE(gtk_window_get_decorated(window));
        int width = 0, height = 0;
        gtk_window_get_default_size(window, &width, &height);
        EXPECT_EQ(width, 200);
        EXPECT_EQ(height, 100);
        double x = c.centreX >= 0 ? c.centreX : gtk_widget_get_width(source) / 2.0;
        double y = c.centreY >= 0 ? c.centreY : gtk_widget_get_height(source) / 2.0;
        auto [expectedX, expectedY] = screenPointOf(source, x, y);
        ScreenRect shown = screenRectOf(window);
        // Centres are compared, with a pixel of slack because halving an odd size gives a half
        // pixel that a window position cannot hold.
        EXPECT_NEAR(shown.x + shown.width / 2.0, expectedX, 1.0);
        EXPECT_NEAR(shown.y + shown.height / 2.0, expectedY, 1.0);

        // Also clears the way for the next case, which presents from the same root and looks for
        // the window over the same parent.
        ASSERT_TRUE(pressEscape(window)) << "a popover closes on Escape";
        EXPECT_EQ(host.root->presentedViewController(), nullptr);
        EXPECT_EQ(windowOver(host.gtkWindow), nullptr);
    }
}

// The game's screen as the bridge view controller sets it up: a web view in a shown
// window, and the bridge over it.
struct GameScreen {
    GameScreen()
    {
        package.write("native-bridge.js", "");
        host = std::make_unique<testing_support::GtkBridgeHost>(
            platform::WebViewConfiguration{},
            keelson::KeelsonBridge::Setup{package.configuration("{}"), {}, {}, {}, {}, true, package.appPackage()});
        gameWindow = std::static_pointer_cast<platform::gtk::TopLevelWindow>(host->window)->gtkWindow();
        EXPECT_TRUE(
            platform::MainLoop::runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(gameWindow)); }, patience));
    }
    const std::shared_ptr<keelson::KeelsonBridge>& bridge() const { return host->bridge; }

    // Declared before host, so it is built first and destroyed last, and the package's files are
    // there for the bridge's whole life.
    testing_support::InstancePackage package;
    std::unique_ptr<testing_support::GtkBridgeHost> host;
    GtkWindow* gameWindow = nullptr;
};

// Compared with toplevels(), this tells a window that was only hidden from one that is gone.
std::vector<GtkWindow*> mappedToplevels()
{
    std::vector<GtkWindow*> mapped;
    for (GtkWindow* window : toplevels())
        if (gtk_widget_get_mapped(GTK_WIDGET(window)))
            mapped.push_back(window);
    return mapped;
}

TEST_F(Presentation, TheBridgePresentsOverTheGameWindowAndLeavesOnlyItOnceTheControllerGoes)
{
    struct Case {
        const char* name;
        // How the presentation ends; whichever way is taken, the checks after it are the same.
        std::function<void(GameScreen&, GtkWindow* presented)> end;
    };
    const Case cases[] = {
        {"the plugin dismisses it", [](GameScreen& game, GtkWindow*) { game.bridge()->dismissVC(true, {}); }},
        {"the user closes its window", [](GameScreen&, GtkWindow* presented) { gtk_window_close(presented); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameScreen game;
        // Guards the counts below: a window left by an earlier test or by the previous case would
        // fail here rather than distort them.
        ASSERT_EQ(toplevels(), std::vector<GtkWindow*>{game.gameWindow}) << "before";

        auto sheet = std::make_shared<ViewController>();
        auto sheetView = platform::Backend::current().createWebView({});
        sheet->setView(sheetView);
        bool presented = false;
        game.bridge()->presentVC(sheet, true, [&] { presented = true; });
        ASSERT_TRUE(platform::MainLoop::runUntil([&] { return presented; }, patience));

        GtkWindow* shown = windowOver(game.gameWindow);
        ASSERT_NE(shown, nullptr) << "the controller stands over the game's window";
        EXPECT_TRUE(gtk_window_get_modal(shown));
        EXPECT_EQ(gtk_window_get_child(shown), platform::gtk::GtkWebView::widgetOf(sheetView.get()));
        EXPECT_EQ(toplevels().size(), 2u) << "no window but the game's and the presented one";
        EXPECT_EQ(mappedToplevels().size(), 2u);

        c.end(game, shown);

        // The bridge may let go of its temporary window only after the controller has gone, so
        // this is awaited before the windows are counted.
        EXPECT_TRUE(platform::MainLoop::runUntil([&] { return game.bridge()->tmpWindow() == nullptr; }, patience));
        // The full list catches a leftover window even if it is hidden; the mapped list below also
        // shows that the game's own window is still on screen.
        EXPECT_EQ(toplevels(), std::vector<GtkWindow*>{game.gameWindow}) << "after";
        EXPECT_EQ(mappedToplevels(), std::vector<GtkWindow*>{game.gameWindow});
        EXPECT_EQ(sheet->presentingViewController(), nullptr);
    }
}

TEST_F(Presentation, TheBridgesAlertIsADialogOverTheGameWindowThatCompletesOnOk)
{
    GameScreen game;
    bool completed = false;
    game.bridge()->alert("Saved", "Your progress is safe", "OK", [&] { completed = true; });

    GtkWindow* dialog = nullptr;
    // The alert call gives no notice of being shown, so the dialog is polled for, and the
    // condition stores it once found. It can exist before it is mapped, hence the second wait.
    ASSERT_TRUE(
        platform::MainLoop::runUntil([&] { return (dialog = windowOver(game.gameWindow)) != nullptr; }, patience));
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }, patience));
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    EXPECT_EQ(labelTexts(GTK_WIDGET(dialog)), (std::vector<std::string>{"Saved", "Your progress is safe"}));
    auto buttons = descendantsOfType(GTK_WIDGET(dialog), GTK_TYPE_BUTTON);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(buttons[0])), "OK");
    // The completion belongs to the answer, not to the showing: it must not have run while the
    // dialog is still waiting.
    EXPECT_FALSE(completed);

    g_signal_emit_by_name(buttons[0], "clicked");

    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return completed; }, patience));
    // There is no further wait here, so the dialog must already be gone by the time the completion
    // has run.
    EXPECT_EQ(toplevels(), std::vector<GtkWindow*>{game.gameWindow});
}

} // namespace
