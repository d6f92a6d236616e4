// The sample game in the real app on WebKitGTK: the app package the build
// assembles, the app's delegate and main interface, the game's own page. The test
// looks at the page through window.gameStatus, the game's report of what happened.

#include "App/AppRegistration.h"
#include "Keelson/Instance/KELBridgeViewController.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Backend.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Gtk/GtkBackend.h"
#include "Platform/Gtk/TopLevelWindow.h"
#include "Platform/Gtk/WindowScreenshot.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Store/Keychain.h"
#include "Platform/Store/UserDefaults.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/e2e/GtkTestBackend.h"
#include "tests/support/Patience.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using testing_support::gameStepPatience;

// What the run saw, step by step; the test reads it once the app has ended.
struct GameRun {
    bool started = false;
    std::string config;
    std::string footer;
    int windowWidth = 0;
    int windowHeight = 0;
    bool caughtWithSound = false;
    bool pausedInBackground = false;
    bool resumedInForeground = false;
    std::size_t screenshotColours = 0;
    std::vector<std::string> errors;
};

std::shared_ptr<platform::WebView> gameView()
{
    const auto& window = platform::Application::shared().window();
    auto controller =
        std::dynamic_pointer_cast<keelson::KELBridgeViewController>(window ? window->rootViewController() : nullptr);
    return controller ? controller->webView() : nullptr;
}

// The script's value as JSON, or "" when it failed or took too long.
std::string evaluate(platform::WebView& view, const std::string& script)
{
    std::string json;
    bool answered = false;
    view.evaluateJavaScript(script, [&](const platform::ScriptResult& result) {
        json = result.value_or("");
        answered = true;
    });
    platform::MainLoop::runUntil([&] { return answered; }, gameStepPatience);
    return json;
}

// Asks the page every 50 ms until the condition holds.
bool pageReaches(platform::WebView& view, const std::string& condition)
{
    auto nextLook = std::chrono::steady_clock::now();
    bool reached = false;
    platform::MainLoop::runUntil(
        [&] {
            if (std::chrono::steady_clock::now() < nextLook)
                return false;
            nextLook += 50ms;
            reached = evaluate(view, "!!(" + condition + ")") == "true";
            return reached;
        },
        gameStepPatience);
    return reached;
}

void activateAction(const char* name)
{
    g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), name, nullptr);
}

// The number of different colours in the window's picture.
std::size_t screenshotColours(::GtkWindow* window, const std::filesystem::path& file)
{
    bool saved = false, answered = false;
    platform::gtk::saveWindowScreenshot(window, file, [&](bool ok) {
        saved = ok;
        answered = true;
    });
    platform::MainLoop::runUntil([&] { return answered; }, gameStepPatience);
    if (!saved)
        return 0;
    GdkTexture* texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
    if (!texture)
        return 0;
    int width = gdk_texture_get_width(texture);
    int height = gdk_texture_get_height(texture);
    std::vector<guint32> pixels(std::size_t(width) * height);
    gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), std::size_t(width) * 4);
    g_object_unref(texture);
    return std::set<guint32>(pixels.begin(), pixels.end()).size();
}

// Plays the game as a person would, then ends the app.
void play(GameRun& run, const std::filesystem::path& screenshot)
{
    auto view = gameView();
    auto window = std::dynamic_pointer_cast<platform::gtk::TopLevelWindow>(platform::Application::shared().window());
    if (!view || !window) {
        run.errors.push_back("the app shows no bridge view controller");
        return;
    }
    run.started = pageReaches(*view,
                              "window.gameStatus && gameStatus.configRead && gameStatus.portraitLocked && "
                              "gameStatus.version && gameStatus.soundLoaded && gameStatus.buoys.length > 0");
    run.config = evaluate(*view, "[gameStatus.platformCode, gameStatus.apiServerCount, gameStatus.version]");
    run.footer = evaluate(*view, "document.getElementById('build').textContent");

    // The orientation lock reaches the window at its next layout.
    GtkWidget* widget = GTK_WIDGET(window->gtkWindow());
    platform::MainLoop::runUntil([&] { return gtk_widget_get_width(widget) < gtk_widget_get_height(widget); },
                                 gameStepPatience);
    run.windowWidth = gtk_widget_get_width(widget);
    run.windowHeight = gtk_widget_get_height(widget);

    // A tap on a buoy: the page's own pointer handling, the sound from the bundle.
    evaluate(*view,
             "(() => { const buoy = gameStatus.buoys[0];"
             " document.querySelector('canvas').dispatchEvent(new PointerEvent('pointerdown',"
             " {clientX: buoy.clientX, clientY: buoy.clientY, bubbles: true, isPrimary: true})); })()");
    run.caughtWithSound = pageReaches(*view, "gameStatus.score > 0 && gameStatus.soundPlayed");

    run.screenshotColours = screenshotColours(window->gtkWindow(), screenshot);

    activateAction("background");
    run.pausedInBackground = pageReaches(*view, "gameStatus.paused");
    activateAction("foreground");
    activateAction("become-active");
    run.resumedInForeground = pageReaches(*view, "!gameStatus.paused && gameStatus.frames > 0");

    std::string errors = evaluate(*view, "gameStatus.errors.join('; ')");
    if (errors != "\"\"")
        run.errors.push_back(errors);
}

TEST(SampleGame, StartsReadsItsConfigLocksPortraitPlaysASoundAndSurvivesTheBackground)
{
    testing_support::TemporaryDirectory data;
    platform::DataContainer::configure(data.path());
    // The updater of the class list keeps its values where the app places them.
    platform::UserDefaults::configureStandard(data.path() / "Library" / "Preferences" / "app.json");
    platform::Keychain::configure(data.path() / "Library" / "Keychain");
    platform::CookieStorage::useSharedForTesting(std::make_unique<platform::CookieStorage>());
    platform::AppPackage::configure(APP_PACKAGE_DIR);
    app::registerClasses();
    testing_support::installGtkTestBackend("com.tidewell.test.e2e.game");

    struct Player {
        GameRun run;
        std::filesystem::path screenshot;
    } player{{}, data.path() / "game.png"};
    // A GLib source of its own, not the main queue: the runtime's main-queue work must
    // go on while the player waits in nested iterations of the main loop.
    g_idle_add_once(
        [](gpointer data) {
            auto* player = static_cast<Player*>(data);
            play(player->run, player->screenshot);
            std::raise(SIGTERM);
        },
        &player);
    GameRun& run = player.run;
    char program[] = "sample-game-test";
    char* argv[] = {program, nullptr};
    int status = platform::Backend::current().runApplication(1, argv, app::appDelegateClassName);

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(run.started) << "config read, portrait locked, version shown, sound loaded, buoys afloat";
    EXPECT_EQ(run.config, R"(["qe58",10,"builtin"])");
    EXPECT_EQ(run.footer, R"("bundle builtin")") << "a player sees the bundle, not the build's configuration";
    EXPECT_LT(run.windowWidth, run.windowHeight) << "the window is portrait-shaped";
    EXPECT_TRUE(run.caughtWithSound);
    EXPECT_GT(run.screenshotColours, 16u) << "the picture of the window is not blank";
    EXPECT_TRUE(run.pausedInBackground) << "the page hears \"pause\"";
    EXPECT_TRUE(run.resumedInForeground) << "the page hears \"resume\" and draws again";
    EXPECT_EQ(run.errors, std::vector<std::string>{});
    platform::DataContainer::configure(std::nullopt);
}

} // namespace
