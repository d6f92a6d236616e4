// Arbitrary requests to the local scheme's asset handler over a small fixed bundle.
// The input's first line is the request path (with any query) under
// "keelson://localhost"; the rest, when there is a line break, is the value of a
// "Range" header. For every input:
// - the task is answered exactly once before startTask returns: a response, its
//   data and a finish, or a failure alone, and nothing after that;
// - a 206 answer's Content-Length is its body's size, and the body is the served
//   file's bytes from the Content-Range start; a 416 answer has no body;
// - unless the decoded path begins with the file marker, every body is bytes of a
//   bundle file (a whole one, or a 206 slice of one); under the marker the body is
//   the named file's bytes, a file of the app's data container (or package);
// - the sentinel written beside the bundle, into a sibling folder whose name starts
//   like the bundle's, and behind a link in the data container, never shows.
// Paths under the HTTP-relay marker are left out: they would go to the network.
//
// The fixture lies at a fixed place (rewritten at start, left in place so that
// parallel runs share it) so that seeds can name the sentinel through the marker.

#include "Keelson/Web/KeelsonRouter.h"
#include "Keelson/Web/PathMarkers.h"
#include "Keelson/Web/WebViewAssetHandler.h"
#include "Platform/App/DataContainer.h"
#include "Platform/Net/PercentEncoding.h"
#include "Platform/Net/Url.h"
#include "Platform/Threads/Dispatch.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using platform::Bytes;

namespace {

const fs::path root = "/tmp/keelson-asset-request-fuzz";
const fs::path bundleFolder = root / "bundle";
const fs::path dataContainer = root / "data";
const std::string sentinel = "keelson fuzz sentinel: this file lies outside the served folder\n";

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "AssetRequestFuzz: %s\n", what);
        std::abort();
    }
}

std::optional<Bytes> readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    Bytes bytes;
    char chunk[1 << 16];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0)
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    return bytes;
}

// Through a unique temporary name, so that a parallel run never reads half a file.
void writeFile(const fs::path& path, const Bytes& bytes)
{
    fs::create_directories(path.parent_path());
    auto temporary = path.string() + ".writing." + std::to_string(::getpid());
    std::ofstream(temporary, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    fs::rename(temporary, path);
}

// The bundle's files by size (every size differs), with bytes no other file shares.
std::map<std::size_t, Bytes> writeFixture()
{
    const std::pair<const char*, std::size_t> files[] = {
        {"index.html", 301},       {"assets/app.js", 1025},        {"assets/style.css", 257},
        {"images/logo.png", 2049}, {"data/level.json", 77},        {"media/clip.mp4", 4099},
        {"media/Song.MP3", 515},   {"my folder/read me.txt", 133}, {"empty.txt", 0},
    };
    std::map<std::size_t, Bytes> bySize;
    std::uint32_t seed = 1;
    for (auto [name, size] : files) {
        Bytes bytes(size);
        for (auto& byte : bytes) {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
        writeFile(bundleFolder / name, bytes);
        bySize[size] = std::move(bytes);
    }
    Bytes secret(sentinel.begin(), sentinel.end());
    writeFile(root / "secret.txt", secret);
    writeFile(root / "bundle-private" / "secret.txt", secret);
    writeFile(dataContainer / "Documents" / "save.txt", Bytes(bySize.at(77)));
    std::error_code ignored;
    fs::remove(dataContainer / "Documents" / "escape.txt", ignored);
    fs::create_symlink(root / "secret.txt", dataContainer / "Documents" / "escape.txt", ignored);
    return bySize;
}

// Holds every call and stops the run at the first out of order.
class CheckingTask final : public platform::SchemeTask {
public:
    explicit CheckingTask(platform::SchemeRequest request) : request_(std::move(request)) {}

    const platform::SchemeRequest& request() const override { return request_; }
    void didReceiveResponse(const platform::SchemeResponse& response) override
    {
        check(!response_ && !answered(), "a second response, or one after the answer");
        response_ = response;
    }
    void didReceiveData(platform::SharedBytes data) override
    {
        check(response_ && !answered(), "data without a response, or after the answer");
        body_.insert(body_.end(), data.data(), data.data() + data.size());
    }
    void didFinish() override
    {
        check(response_ && !answered(), "a finish without a response, or a second answer");
        finished_ = true;
    }
    void didFail(const platform::Error&) override
    {
        check(!response_ && !answered(), "a failure after a response, or a second answer");
        failed_ = true;
    }

    bool answered() const { return finished_ || failed_; }
    bool failed() const { return failed_; }
    const std::optional<platform::SchemeResponse>& response() const { return response_; }
    const Bytes& body() const { return body_; }

private:
    platform::SchemeRequest request_;
    std::optional<platform::SchemeResponse> response_;
    Bytes body_;
    bool finished_ = false;
    bool failed_ = false;
};

struct Harness {
    std::map<std::size_t, Bytes> bundleFiles = writeFixture();
    std::shared_ptr<keelson::WebViewAssetHandler> handler =
        std::make_shared<keelson::WebViewAssetHandler>(std::make_unique<keelson::KeelsonRouter>());

    Harness()
    {
        handler->setAssetPath(bundleFolder);
        platform::DataContainer::configure(dataContainer);
    }
};

Harness& harness()
{
    static Harness shared;
    return shared;
}

// The request path as the handler reads it: the URL's path, percent-decoded.
std::optional<std::string> decodedPath(const std::string& url)
{
    auto parsed = platform::Url::parse(url);
    if (!parsed)
        return std::nullopt;
    return platform::PercentEncoding::decodePath(parsed->path());
}

std::string header(const platform::SchemeResponse& response, const std::string& name)
{
    auto found = response.headers.find(name);
    check(found != response.headers.end(), "a header missing from a range answer");
    return found->second;
}

std::int64_t number(std::string_view text)
{
    std::int64_t value = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    check(error == std::errc{} && end == text.data() + text.size() && value >= 0, "not a decimal number");
    return value;
}

// The file whose bytes the answer must carry: under the marker the one it names,
// else the bundle file of that size (sizes tell the fixture's files apart).
Bytes servedFile(const std::optional<std::string>& markerFile, std::size_t size)
{
    if (markerFile) {
        auto bytes = readFile(*markerFile);
        check(bytes.has_value(), "an answer from a file that cannot be read");
        return *bytes;
    }
    const auto& files = harness().bundleFiles;
    auto found = files.find(size);
    check(found != files.end(), "an answer of a size no bundle file has");
    return found->second;
}

// "bytes S-E/T": the body is the file's bytes from S, as many as Content-Length says.
void checkPartial(const platform::SchemeResponse& response, const Bytes& body,
                  const std::optional<std::string>& markerFile)
{
    auto contentRange = header(response, "Content-Range");
    check(contentRange.starts_with("bytes "), "a Content-Range without its unit");
    std::string_view range = std::string_view(contentRange).substr(6);
    auto dash = range.find('-');
    auto slash = range.find('/');
    check(dash != std::string_view::npos && slash != std::string_view::npos && dash < slash,
          "an unreadable Content-Range");
    auto start = number(range.substr(0, dash));
    auto end = number(range.substr(dash + 1, slash - dash - 1));
    auto total = number(range.substr(slash + 1));
    check(start <= end && start < total, "a Content-Range outside the file");
    check(number(header(response, "Content-Length")) == static_cast<std::int64_t>(body.size()),
          "a Content-Length other than the body's size");
    check(static_cast<std::int64_t>(body.size()) == std::min(end, total - 1) - start + 1, "a body of the wrong length");
    auto file = servedFile(markerFile, static_cast<std::size_t>(total));
    check(static_cast<std::int64_t>(file.size()) == total, "a Content-Range total other than the file's size");
    check(std::equal(body.begin(), body.end(), file.begin() + start),
          "a body other than the file's bytes at the range");
}

void checkAnswer(const CheckingTask& task, const std::optional<std::string>& markerFile)
{
    const auto& response = *task.response();
    const auto& body = task.body();
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    check(text.find(sentinel) == std::string_view::npos, "the sentinel outside the app's folders was served");
    if (response.isPlain) {
        check(response.expectedLength == static_cast<std::int64_t>(body.size()), "a plain answer of another length");
        check(servedFile(markerFile, body.size()) == body, "a whole answer other than the file");
        return;
    }
    switch (response.statusCode) {
    case 200:
        // The legacy layer's script is answered with an empty body.
        check(body.empty() || servedFile(markerFile, body.size()) == body, "a whole answer other than the file");
        break;
    case 206:
        checkPartial(response, body, markerFile);
        break;
    case 416:
        check(body.empty() && header(response, "Content-Range").starts_with("bytes */"), "a 416 answer with a body");
        break;
    default:
        check(false, "an unexpected status code");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::Dispatch::adoptCurrentThreadAsMain();
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto lineBreak = input.find('\n');
    platform::SchemeRequest request{"keelson://localhost" + std::string(input.substr(0, lineBreak))};
    if (lineBreak != std::string_view::npos)
        request.headers["Range"] = std::string(input.substr(lineBreak + 1));

    auto path = decodedPath(request.url);
    if (path && path->starts_with(keelson::httpInterceptorStartIdentifier))
        return -1;
    std::optional<std::string> markerFile;
    if (path && path->starts_with(keelson::fileStartIdentifier))
        markerFile = keelson::removingEvery(*path, keelson::fileStartIdentifier);

    auto task = std::make_shared<CheckingTask>(std::move(request));
    harness().handler->startTask(task);
    check(task->answered(), "the task was not answered inside startTask");
    platform::MainLoop::drain();
    if (!task->failed())
        checkAnswer(*task, markerFile);
    return 0;
}
