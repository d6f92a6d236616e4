/*
 * Checks how the asset handler turns requests for the app's own scheme into files, headers or
 * failures, and how the router maps a URL path to a file path. The fixture lays out a bundle, a
 * data container, an app package and a folder outside them all in a temporary directory, then
 * sends requests through a headless web view. Answers are complete when the request call returns,
 * so tests read the recorded task straight away. The container and package settings are
 * process-wide, so they are put back after each test. The stop tests bypass the web view and call
 * the handler with a counting task.
 */
#include "Keelson/Web/KELFileManager.h"
#include "Keelson/Web/KeelsonRouter.h"
#include "Keelson/Web/WebViewAssetHandler.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Headless/HeadlessWebView.h"
#include "Platform/Net/PercentEncoding.h"
#include "Platform/Store/FileContents.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <sys/stat.h>

using namespace keelson;
using platform::Bytes;
using platform::headless::HeadlessWebView;
using platform::headless::RecordedSchemeTask;

namespace {

// Creates missing parent folders first, since opening a stream does not. The stream is a temporary
// that closes at the end of the statement, so the file is complete on return.
void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    writeFile(path, Bytes(text.begin(), text.end()));
}

// In a file of 100 bytes each byte equals its own offset, so a range read from the wrong place
// cannot match. Past 250 the values start again at 0.
Bytes countingBytes(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Serves a small bundle under the keelson scheme. Everything lies below one temporary root, with
// "outside" next to the other folders, so that a path can really lead out of them to an existing
// file.
class WebViewAssetHandlerTest : public testing::Test {
protected:
    WebViewAssetHandlerTest()
    {
        writeFile(bundle / "index.html", "<p>index</p>");
        writeFile(bundle / "assets/app.js", "run();");
        writeFile(bundle / "data.bin", countingBytes(100));
        writeFile(bundle / "clip.mp4", countingBytes(100));
        writeFile(outside / "secret.txt", "secret");
        handler->setAssetPath(bundle);
        platform::DataContainer::configure(data);
        platform::AppPackage::configure(package);
    }
    // Restores the package path that was current before the test; the data container goes back to
    // being unset.
    ~WebViewAssetHandlerTest() override
    {
        platform::DataContainer::configure(std::nullopt);
        platform::AppPackage::configure(previousPackage);
    }

    // The path is appended directly to the host, so it starts with a slash and must already be
    // percent-encoded where needed. The completeness check is an EXPECT, so a failure is reported
    // without ending the calling test.
    std::shared_ptr<RecordedSchemeTask> get(const std::string& path, std::map<std::string, std::string> headers = {})
    {
        auto task = view.startSchemeTask({"keelson://localhost" + path, "GET", std::move(headers)});
        EXPECT_TRUE(task && task->isComplete()) << path;
        return task;
    }

    static std::string header(const RecordedSchemeTask& task, const std::string& name)
    {
        auto response = task.response();
        // The marker stands for both a missing response and a missing header, which lets tests
        // compare absence like any other value.
        if (!response || !response->headers.contains(name))
            return "<none>";
        return response->headers.at(name);
    }

    // What the type of an answer says, whether it came in its headers or plainly.
    static std::string contentType(const RecordedSchemeTask& task)
    {
        auto response = task.response();
        if (response && response->isPlain)
            return response->mimeType;
        return header(task, "Content-Type");
    }

    // Comes first because the paths below are built from it. Members are destroyed in reverse
    // order, so the view and the handler are gone before this directory object.
    testing_support::TemporaryDirectory root;
    std::filesystem::path bundle = root.path() / "bundle";
    std::filesystem::path outside = root.path() / "outside";
    std::filesystem::path data = root.path() / "data";
    std::filesystem::path package = root.path() / "package";
    // Read while members are initialised, before the constructor body configures the test package;
    // read later, it would save the test's own path.
    std::filesystem::path previousPackage = platform::AppPackage::main()->packagePath();
    // Declared before the view, whose configuration takes it. Tests keep this pointer to change
    // folders and the server URL while the view is in use.
    std::shared_ptr<WebViewAssetHandler> handler =
        std::make_shared<WebViewAssetHandler>(std::make_unique<KeelsonRouter>());
    HeadlessWebView view{platform::WebViewConfiguration{{{"keelson", handler}}}};
};

} // namespace

TEST(KeelsonRouter, FallsBackToIndexForExtensionlessPathsAndRefusesEscapes)
{
    KeelsonRouter router;
    router.setBasePath("/srv/app");
    // Only the last segment decides the fallback: "c.d" in the middle does not count, and neither
    // does the leading dot of ".hidden", while "file." and "..." pass as having an extension. For
    // "/a/../../b.js" the first ".." undoes "a" and the second has nothing left to undo, so there
    // is no route.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/", "/srv/app/index.html"},
        {"", "/srv/app/index.html"},
        {"/game/level/3", "/srv/app/index.html"},
        {"/assets/app.js", "/srv/app/assets/app.js"},
        {"/levels/level.one", "/srv/app/levels/level.one"},
        {"/a/./b/../c.png", "/srv/app/a/c.png"},
        {"//double//slash.css", "/srv/app/double/slash.css"},
        {"/../etc/passwd.txt", std::nullopt},
        {"/a/../../b.js", std::nullopt},
        {"/..", std::nullopt},
        {"/.hidden", "/srv/app/index.html"},
        {"/assets/", "/srv/app/index.html"},
        {"/a/file.", "/srv/app/a/file."},
        {"/a/...", "/srv/app/a/..."},
        {"/a/..b/c.d/e", "/srv/app/index.html"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(router.route(path), expected) << path;
}

TEST_F(WebViewAssetHandlerTest, ServesIndexForTheRootAndForAppRoutes)
{
    // The second path has no extension, so the router sends it to the index page, and the page's
    // own routing can take over.
    for (const char* path : {"/", "/game/level/3"}) {
        auto task = get(path);
        ASSERT_TRUE(task->response()) << path;
        EXPECT_EQ(task->response()->statusCode, 200);
        EXPECT_EQ(header(*task, "Content-Type"), "text/html");
        EXPECT_EQ(header(*task, "Cache-Control"), "no-cache");
        // A whole file is answered without a length header; range answers do carry one.
        EXPECT_EQ(header(*task, "Content-Length"), "<none>");
        EXPECT_EQ(text(task->body()), "<p>index</p>");
    }
}

TEST_F(WebViewAssetHandlerTest, ServesEachFileWithTheTypeTheWebKnowsItBy)
{
    const std::pair<const char*, const char*> cases[] = {
        {"json", "application/json"},
        {"JSON", "application/json"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"wasm", "application/wasm"},
        {"webmanifest", "application/manifest+json"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"otf", "font/otf"},
        {"ttf", "font/ttf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"html", "text/html"},
        {"css", "text/css"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"webp", "image/webp"},
        {"webm", "video/webm"},
        {"mp3", "audio/mpeg"}, // media: a plain answer
        {"mp4", "video/mp4"},
        {"txt", "text/plain"},
        {"bin", "application/octet-stream"},
        {"qqzzunknown", "application/octet-stream"},
    };
    for (const auto& [extension, type] : cases) {
        auto path = std::string("/assets/file.") + extension;
        // Drops the leading slash. Joining a filesystem path with an absolute one discards the
        // left side, so the file would otherwise be written outside the bundle.
        writeFile(bundle / path.substr(1), "x");
        auto task = get(path);
        ASSERT_TRUE(task->response()) << path;
        // Goes through contentType because media extensions get a plain answer, which has no
        // headers to look in.
        EXPECT_EQ(contentType(*task), type) << path;
        EXPECT_EQ(text(task->body()), "x") << path;
    }
}

TEST_F(WebViewAssetHandlerTest, FailsForMissingFilesAndPathsLeavingTheBundle)
{
    // The name has an extension, so it is looked up as a file and does not fall back to the index
    // page.
    auto missing = get("/levels/level.one");
    ASSERT_TRUE(missing->failure());
    EXPECT_EQ(missing->failure()->domain, "g-file-error-quark");
    EXPECT_FALSE(missing->response());

    // The URL parser removes plain dot segments; encoded slashes keep them in one
    // segment until the path is decoded for routing.
    auto escape = get("/assets/..%2F..%2Foutside/secret.txt");
    // Decoded, the path is "/assets/../../outside/secret.txt": the first ".." leaves assets, the
    // second leaves the bundle. The file exists, so the error must come from routing and not from
    // a failed read.
    ASSERT_TRUE(escape->failure());
    EXPECT_EQ(escape->failure()->domain, WebViewAssetHandlerErrorDomain);
    EXPECT_EQ(escape->failure()->code, static_cast<long>(WebViewAssetHandlerErrorCode::pathOutsideBasePath));
    EXPECT_TRUE(escape->body().empty());

    // Dot segments alone are no reason to refuse: this one decodes to "/assets/../assets/app.js",
    // which stays inside the bundle.
    EXPECT_EQ(text(get("/assets/..%2Fassets/app.js")->body()), "run();");
}

TEST_F(WebViewAssetHandlerTest, ServesDeviceFilesByAbsolutePathThroughTheirPortablePath)
{
    writeFile(data / "Documents/save.txt", "saved");
    auto fileUrl = platform::Url::fileUrl(data / "Documents/save.txt");
    auto portable = KELFileManager::getPortablePath("keelson://localhost", fileUrl);
    ASSERT_TRUE(portable);
    EXPECT_EQ(*portable, "keelson://localhost/_keelson_file_" + fileUrl.absoluteString().substr(7));
    EXPECT_EQ(KELFileManager::getPortablePath("keelson://localhost", std::nullopt), std::nullopt);

    // With a bundle folder that does not exist, the file can only be found through its absolute
    // path.
    handler->setAssetPath("/nonexistent");
    auto task = view.startSchemeTask({*portable, "GET", {}});
    ASSERT_TRUE(task && task->response());
    EXPECT_EQ(text(task->body()), "saved");
    EXPECT_EQ(header(*task, "Content-Type"), "text/plain");
}

TEST_F(WebViewAssetHandlerTest, ServesOnlyTheAppsOwnFilesUnderTheFileMarker)
{
    writeFile(data / "Documents/save.txt", "saved");
    writeFile(package / "Resources/public/logo.txt", "logo");
    // The link lies in the container but its target does not, so a check on the requested path
    // alone would let it through. The link made below stays within the container and must be
    // served.
    std::filesystem::create_symlink(outside / "secret.txt", data / "Documents/escape.txt");
    std::filesystem::create_directories(data / "Library");
    std::filesystem::create_symlink(data / "Documents/save.txt", data / "Library/save-link.txt");
    const std::string marker = "/_keelson_file_";
    struct Case {
        const char* what;
        std::string file; // as the page asks for it, percent-encoded where it must be
        std::optional<std::string> body; // nullopt: refused
    };
    const std::vector<Case> cases = {
        {"a file in the data container", (data / "Documents/save.txt").string(), "saved"},
        {"a file in the app package", (package / "Resources/public/logo.txt").string(), "logo"},
        {"a link in the container to a file in it", (data / "Library/save-link.txt").string(), "saved"},
        {"the user's files", "/etc/passwd", std::nullopt},
        {"a file beside the container", (outside / "secret.txt").string(), std::nullopt},
        // Encoded slashes keep the dot segments from the URL parser, as a page can.
        {"dot segments out of the container", (data / "Documents").string() + "/..%2F..%2Foutside/secret.txt",
         std::nullopt},
        {"a link in the container to a file outside", (data / "Documents/escape.txt").string(), std::nullopt},
        {"a folder that only starts like the container", data.string() + "-other/secret.txt", std::nullopt},
        {"the container itself", data.string(), std::nullopt},
        {"a device", "/dev/null", std::nullopt},
    };
    // Its path begins with the container's full path as text, so a plain prefix comparison would
    // accept it. The file really exists, which rules out an ordinary missing-file failure.
    writeFile(data.string() + "-other/secret.txt", "secret");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto task = get(marker + c.file);
        if (c.body) {
            ASSERT_TRUE(task->response());
            EXPECT_EQ(text(task->body()), *c.body);
            continue;
        }
        ASSERT_TRUE(task->failure());
        EXPECT_FALSE(task->response());
        // The answer a missing file gets, so nothing tells the page the file exists.
        auto decoded = platform::PercentEncoding::decodePath(c.file);
        EXPECT_EQ(*task->failure(),
                  (platform::Error{"g-file-error-quark", 4,
                                   "Failed to open file “" + decoded + "”: No such file or directory"}))
            << task->failure()->message;
    }
    // A file that is truly missing inside the container, to confirm that the wording expected of
    // the refusals above is the real one.
    auto missing = get(marker + (data / "Documents/missing.txt").string());
    ASSERT_TRUE(missing->failure());
    EXPECT_EQ(missing->failure()->message,
              "Failed to open file “" + (data / "Documents/missing.txt").string() + "”: No such file or directory");
}

TEST_F(WebViewAssetHandlerTest, LogsEachRefusedPathOnce)
{
    std::filesystem::create_directories(data / "Documents");
    std::filesystem::create_symlink("/etc/passwd", data / "Documents/link.txt");
    auto link = (data / "Documents/link.txt").string();
    // Each path is requested twice, yet the output holds one line for each. The link's line adds
    // where it leads, since its own path looks as if it belonged to the container.
    auto printed = testing_support::printedBy([&] {
        for (int i = 0; i < 2; ++i) {
            get("/_keelson_file_/etc/passwd");
            get("/_keelson_file_" + link);
        }
    });
    EXPECT_EQ(printed,
              "⚡️  Refused to serve a file outside the app's data container and app package: /etc/passwd\n"
              "⚡️  Refused to serve a file outside the app's data container and app package: " +
                  link + " (it resolves to /etc/passwd)\n");
}

TEST_F(WebViewAssetHandlerTest, ServesNoDevicesOrPipesUnderTheFileMarker)
{
    // A pipe in the app's folders would block the thread until someone writes.
    std::filesystem::create_directories(data / "Library");
    auto pipe = data / "Library/pipe.txt";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Both ways of asking are tried, because a check made only when reading the whole file would
    // still let a range request open the pipe.
    for (bool ranged : {false, true}) {
        SCOPED_TRACE(ranged ? "a range" : "the whole file");
        auto task = get("/_keelson_file_" + pipe.string(),
                        ranged ? std::map<std::string, std::string>{{"Range", "bytes=0-9"}}
                               : std::map<std::string, std::string>{});
        ASSERT_TRUE(task->failure());
        // The error names the resolved path. Using canonical keeps the comparison right where the
        // temporary directory is itself reached through a link.
        EXPECT_EQ(*task->failure(), platform::notRegularFileError(std::filesystem::canonical(pipe)));
        EXPECT_FALSE(task->response());
    }
}

TEST_F(WebViewAssetHandlerTest, AnswersByteRangesOfAHundredByteFile)
{
    // Here first and length describe the bytes really sent, which can be fewer than contentRange
    // claims.
    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        std::size_t first;
        std::size_t length;
    };
    // A start that is empty or not a number reads as 0, so "bytes=-10" means offsets 0 to 10,
    // eleven bytes. A start at or past the size of 100, or beyond the end of the range, gives 416.
    const Case cases[] = {
        {"bytes=0-9", 206, "bytes 0-9/100", 0, 10},       {"bytes=10-", 206, "bytes 10-99/100", 10, 90},
        {"bytes=-10", 206, "bytes 0-10/100", 0, 11}, // no suffix form
        {"bytes=-500", 206, "bytes 0-500/100", 0, 100},   {"bytes=0-0", 206, "bytes 0-0/100", 0, 1},
        {"bytes=99-200", 206, "bytes 99-200/100", 99, 1}, // the end is not clamped
        {"bytes=abc-5", 206, "bytes 0-5/100", 0, 6},      {"bytes=+3-4", 206, "bytes 3-4/100", 3, 2},
        {"bytes=100-", 416, "bytes */100", 0, 0},         {"bytes=150-200", 416, "bytes */100", 0, 0},
        {"bytes=20-10", 416, "bytes */100", 0, 0},
    };
    auto whole = countingBytes(100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto task = get("/data.bin", {{"Range", c.range}});
        ASSERT_TRUE(task->response());
        EXPECT_EQ(task->response()->statusCode, c.status);
        EXPECT_EQ(header(*task, "Content-Range"), c.contentRange);
        EXPECT_EQ(header(*task, "Cache-Control"), "no-cache");
        // For 416 both values are 0, so the same comparison also checks that the body is empty.
        EXPECT_EQ(task->body(), Bytes(whole.begin() + c.first, whole.begin() + c.first + c.length));
        if (c.status == 206) {
            EXPECT_EQ(header(*task, "Accept-Ranges"), "bytes");
            // Counts the bytes sent, not the span in Content-Range: "bytes=99-200" has a length of
            // 1, not 102.
            EXPECT_EQ(header(*task, "Content-Length"), std::to_string(c.length));
        }
    }
}

TEST_F(WebViewAssetHandlerTest, FailsRangesItCannotRead)
{
    // The long numbers do not fit in 64 bits. They fail the request, whereas "abc" in the test
    // above is read as 0, so overflow and missing digits are told apart.
    for (const char* range : {"garbage", "bytes=99999999999999999999-", "bytes=0-99999999999999999999"}) {
        // The header name is in lower case here, so the handler has to find it in either spelling.
        auto task = get("/data.bin", {{"range", range}});
        ASSERT_TRUE(task->failure()) << range;
        EXPECT_EQ(task->failure()->code, static_cast<long>(WebViewAssetHandlerErrorCode::malformedRange)) << range;
        EXPECT_FALSE(task->response()) << range;
    }
}

TEST_F(WebViewAssetHandlerTest, AnswersMediaPlainlyWithoutARangeAndOverHttpWithOne)
{
    auto plain = get("/clip.mp4");
    ASSERT_TRUE(plain->response());
    // A plain answer carries its type and length in fields of its own instead of headers, and
    // leaves the header map empty.
    EXPECT_TRUE(plain->response()->isPlain);
    EXPECT_TRUE(plain->response()->headers.empty());
    EXPECT_EQ(plain->response()->mimeType, "video/mp4");
    EXPECT_EQ(plain->response()->expectedLength, 100);
    EXPECT_EQ(plain->body(), countingBytes(100));

    // The same file asked for with a range switches to an HTTP answer, because status 206 and
    // Content-Range need one.
    auto ranged = get("/clip.mp4", {{"Range", "bytes=0-1"}});
    EXPECT_FALSE(ranged->response()->isPlain);
    EXPECT_EQ(ranged->response()->statusCode, 206);
    EXPECT_EQ(header(*ranged, "Content-Range"), "bytes 0-1/100");
    EXPECT_EQ(header(*ranged, "Cache-Control"), "no-cache");
}

TEST_F(WebViewAssetHandlerTest, AddsCrossOriginHeadersOnlyForALiveReloadServerOfAnotherScheme)
{
    struct Case {
        std::optional<std::string> serverUrl;
        bool crossOrigin;
    };
    // Only a server with another scheme than the page's makes requests cross-origin. The app's own
    // URL and no URL at all both leave the headers out.
    const Case cases[] = {{"http://192.168.1.5:8100", true}, {"keelson://localhost", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverUrl.value_or("no server URL"));
        auto serverUrl = c.serverUrl ? platform::Url::parse(*c.serverUrl) : std::nullopt;
        handler->setServerUrl(serverUrl);
        // Whole files and ranges are both asked for, since each kind of answer needs the headers.
        for (auto task : {get("/"), get("/data.bin", {{"Range", "bytes=0-1"}})}) {
            EXPECT_EQ(header(*task, "Access-Control-Allow-Origin"),
                      c.crossOrigin ? serverUrl->absoluteString() : "<none>");
            EXPECT_EQ(header(*task, "Access-Control-Allow-Methods"),
                      c.crossOrigin ? "GET, HEAD, OPTIONS, TRACE" : "<none>");
        }
    }
}

TEST_F(WebViewAssetHandlerTest, GivesTheLegacyScriptAnEmptyBody)
{
    // The fixture writes no file of this name, so the handler must answer for it without reading
    // the bundle. An ordinary missing file would fail instead.
    auto legacy = get("/keelson-legacy-bridge.js");
    ASSERT_TRUE(legacy->response());
    EXPECT_EQ(legacy->response()->statusCode, 200);
    EXPECT_TRUE(legacy->body().empty());
}

namespace {

// Counts every call, without the ignoring a real task does after a stop, so that
// only the handler's own stopped mark keeps calls away.
class CountingTask final : public platform::SchemeTask {
public:
    explicit CountingTask(std::string url) : request_{std::move(url), "GET", {}} {}
    const platform::SchemeRequest& request() const override { return request_; }
    void didReceiveResponse(const platform::SchemeResponse&) override { ++calls; }
    // Counts before running onData, so the chunk during which a test stops the task is included in
    // the totals.
    void didReceiveData(platform::SharedBytes) override
    {
        ++calls;
        ++chunks;
        if (onData)
            onData();
    }
    void didFinish() override { ++calls; }
    void didFail(const platform::Error&) override { ++calls; }

    platform::SchemeRequest request_;
    // Runs inside didReceiveData, on the handler's own call, which lets a test stop the task
    // between the data and the finish.
    std::function<void()> onData;
    int calls = 0;
    int chunks = 0;
};

} // namespace

TEST_F(WebViewAssetHandlerTest, StoppedTasksGetNoFurtherCalls)
{
    auto before = std::make_shared<CountingTask>("keelson://localhost/index.html");
    // The stop comes before the start. The handler must remember it, so that the start makes no
    // call at all, not even a response.
    handler->stopTask(before);
    handler->startTask(before);
    EXPECT_EQ(before->calls, 0);

    // A stop while the body is handed over keeps the finish away.
    writeFile(bundle / "long.mp3", countingBytes(3 << 20));
    auto midway = std::make_shared<CountingTask>("keelson://localhost/long.mp3");
    // The callback is stored in the task itself, so capturing a shared pointer would make a cycle
    // and the task would never be freed.
    std::weak_ptr<CountingTask> weak = midway;
    // Calls back into the handler while it is still handing over data, so the handler must not
    // hold a lock there that stopTask also needs.
    midway->onData = [this, weak] { handler->stopTask(weak.lock()); };
    handler->startTask(midway);
    EXPECT_EQ(midway->chunks, 1);
    // The response and one chunk make two calls; the finish is the one held back.
    EXPECT_EQ(midway->calls, 2);

    auto whole = std::make_shared<CountingTask>("keelson://localhost/long.mp3");
    // The same file without a stop, for comparison: response, one chunk for all three mebibytes,
    // and finish make three calls.
    handler->startTask(whole);
    EXPECT_EQ(whole->chunks, 1);
    EXPECT_EQ(whole->calls, 3);
}

TEST_F(WebViewAssetHandlerTest, SwitchesFoldersFromAnotherThreadWhileServing)
{
    auto other = root.path() / "other";
    writeFile(other / "index.html", "other");
    // Atomic because this thread writes it while the switcher reads it.
    std::atomic<bool> done = false;
    // Flips between the folders as fast as it can, starting with "other", while the loop below
    // keeps requesting the root page.
    std::thread switcher([&] {
        for (int i = 0; !done; ++i)
            handler->setAssetPath(i % 2 ? bundle : other);
    });
    std::set<std::string> bodies;
    for (int i = 0; i < 300; ++i)
        bodies.insert(text(get("/")->body()));
    // Must be set before the join, as the switcher loops until it sees it. Nothing above may
    // return early: destroying a thread that has not been joined ends the process.
    done = true;
    switcher.join();
    // Either folder may win a given request, but each body has to come whole from one of them. How
    // often each appears depends on timing and is not checked.
    for (const auto& body : bodies)
        EXPECT_TRUE(body == "<p>index</p>" || body == "other") << body;

    // With the switcher gone, the last folder set must apply to the very next request.
    handler->setAssetPath(other);
    EXPECT_EQ(text(get("/")->body()), "other");
}
