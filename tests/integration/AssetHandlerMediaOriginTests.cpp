// The asset handler's media origin over real HTTP on 127.0.0.1: one origin for the
// handler's life, bundle files routed as on the scheme from the folder served at the
// time of each request (so a bundle switch changes what the same address serves),
// with the handler's content types and byte ranges, and nothing under the file and
// relay markers or outside the folder.

#include "Keelson/Web/KeelsonRouter.h"
#include "Keelson/Web/WebViewAssetHandler.h"
#include "tests/support/FileWriting.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using testing_support::writeFile;

class AssetHandlerMediaOrigin : public testing::Test {
protected:
    void SetUp() override
    {
        writeFile(first.path() / "media" / "intro.webm", "first intro");
        writeFile(second.path() / "media" / "intro.webm", "second intro, longer");
        writeFile(first.path() / "index.html", "<!doctype html>");
        writeFile(outside.path() / "save.webm", "a device file");
        handler->setAssetPath(first.path());
        auto origin = handler->mediaOrigin();
        ASSERT_TRUE(origin);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(*origin, parts, std::regex(R"(http://127\.0\.0\.1:(\d+)(/[0-9a-f]{32}))")))
            << *origin;
        client = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(parts[1]));
        client->set_keep_alive(false);
        token = parts[2];
    }

    testing_support::TemporaryDirectory first, second, outside;
    std::shared_ptr<keelson::WebViewAssetHandler> handler =
        std::make_shared<keelson::WebViewAssetHandler>(std::make_unique<keelson::KeelsonRouter>());
    std::unique_ptr<httplib::Client> client;
    std::string token;
};

TEST_F(AssetHandlerMediaOrigin, TheSameAddressServesTheFileOfTheFolderServedAtTheTime)
{
    EXPECT_EQ(handler->mediaOrigin(), handler->mediaOrigin()) << "one origin for the handler's life";

    auto before = client->Get(token + "/media/intro.webm");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 200);
    EXPECT_EQ(before->body, "first intro");
    EXPECT_EQ(before->get_header_value("Content-Type"), handler->mimeTypeForExtension("webm"));

    handler->setAssetPath(second.path());
    auto after = client->Get(token + "/media/intro.webm", {{"Range", "bytes=7-"}});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 206);
    EXPECT_EQ(after->get_header_value("Content-Range"), "bytes 7-19/20");
    EXPECT_EQ(after->body, "intro, longer");
}

TEST_F(AssetHandlerMediaOrigin, OnlyTheBundleIsServedNotTheMarkersPathsNorWhatLiesOutside)
{
    const auto device = (outside.path() / "save.webm").string();
    const auto hops = std::filesystem::relative(outside.path() / "save.webm", first.path()).string();
    const std::vector<std::string> refusedPaths = {"/_keelson_file_" + device,
                                                   "/_keelson_http_interceptor_?u=http%3A%2F%2F127.0.0.1%2F",
                                                   "/" + hops, "/media/missing.webm"};
    for (const auto& path : refusedPaths) {
        auto refused = client->Get(token + path);
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 404) << path;
    }
    // An app route is the start page, as on the scheme.
    auto route = client->Get(token + "/game/level/3");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->status, 200);
    EXPECT_EQ(route->body, "<!doctype html>");
}

} // namespace
