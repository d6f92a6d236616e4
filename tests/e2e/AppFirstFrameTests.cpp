// The real App starts on its splash screen's colour: a screenshot taken as soon as
// the window shows holds nothing else, whether or not the page has painted yet.
// The page paints no background of its own, so every pixel is the web view's.

#include "tests/support/AppRun.h"
#include "tests/support/AppRunPackage.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* appId = "com.tidewell.test.e2e.firstframe";

// gdk_texture_download writes native-endian ARGB32: one 0xAARRGGBB word per pixel.
constexpr std::uint32_t splashPixel = 0xff10222e;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

Picture readPicture(const std::filesystem::path& file)
{
    Picture picture;
    GdkTexture* texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
    if (!texture)
        return picture;
    picture.width = gdk_texture_get_width(texture);
    picture.height = gdk_texture_get_height(texture);
    picture.pixels.resize(std::size_t(picture.width) * picture.height);
    gdk_texture_download(texture, reinterpret_cast<guchar*>(picture.pixels.data()), std::size_t(picture.width) * 4);
    g_object_unref(texture);
    return picture;
}

std::string hex(std::uint32_t pixel)
{
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", pixel);
    return text;
}

class AppFirstFrame : public testing::TestWithParam<const char*> {};

TEST_P(AppFirstFrame, IsTheSplashColourAllOver)
{
    testing_support::InstancePackage package;
    ASSERT_NO_FATAL_FAILURE(testing_support::prepareForAppRun(package, NATIVE_BRIDGE_SCRIPT, appId));
    package.write("public/index.html", "<!DOCTYPE html><title>blank</title>");
    package.writeConfig(R"({"packageClassList": ["SplashScreenPlugin"],
        "plugins": {"SplashScreen": {"backgroundColor": "#10222E"}}})");
    testing_support::TemporaryDirectory data;
    const std::filesystem::path screenshot = data.path() / "first-frame.png";

    testing_support::AppRun app(
        APP_EXECUTABLE, package.resources().parent_path(), data.path(), std::string(appId) + std::to_string(getpid()),
        {"--non-unique", "--screenshot=" + screenshot.string(), std::string("--screenshot-delay=") + GetParam()});
    const bool saved = app.waitForLine({"screenshot saved to", screenshot.string()}).has_value();
    EXPECT_EQ(app.terminate(), 0) << app.output();
    ASSERT_TRUE(saved) << app.output();

    const Picture picture = readPicture(screenshot);
    ASSERT_GT(picture.width, 0);
    ASSERT_GT(picture.height, 0);
    std::size_t others = 0;
    std::uint32_t firstOther = splashPixel;
    for (std::uint32_t pixel : picture.pixels) {
        if (pixel != splashPixel && others++ == 0)
            firstOther = pixel;
    }
    EXPECT_EQ(others, 0u) << "pixels not #10222E, the first " << hex(firstOther);
}

// Whole and decimal delays, down to none at all.
INSTANTIATE_TEST_SUITE_P(Delays, AppFirstFrame, testing::Values("0", "0.2"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "0" ? "AtOnce" : "AfterAFifthOfASecond";
                         });

} // namespace
