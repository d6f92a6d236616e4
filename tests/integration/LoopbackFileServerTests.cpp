// The loopback file server against a real HTTP client on 127.0.0.1: what it sends
// for whole files, byte ranges and HEAD, what it refuses (other tokens, paths that
// leave the folder, links out of it, directories, FIFOs, other methods), the origin
// it allows, bodies of many chunks, clients that leave mid-body, and its end.

#include "Platform/Net/LoopbackFileServer.h"
#include "tests/support/FileWriting.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>

namespace {

using testing_support::writeFile;

// Byte i has the value i, so a wrong offset in a partial body shows in its bytes: positions 10 to
// 19 hold 10 to 19. The first byte is a NUL, so a body cut off like a C string would arrive empty.
std::string hundredBytes()
{
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes;
}

// A server whose resolver serves the files of `served` by their relative paths, as
// "video/webm"; the test may swap the folder.
class LoopbackFileServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        writeFile(served.path() / "media" / "hundred.webm", hundredBytes());
        // The resolver joins whatever path the request named to the served folder without checking
        // it, so the refusals the tests expect have to come from the server. It reads `folder`
        // anew on each call, which lets a test change the folder after the start.
        auto started = platform::LoopbackFileServer::start([this](const std::string& path) {
            return std::optional<platform::LoopbackFile>(
                {served.path().string() + path, folder.value_or(served.path()), "video/webm"});
        });
        ASSERT_TRUE(started) << started.error().message;
        server = std::move(started).value();
        std::smatch parts;
        const std::string& origin = server->origin();
        // parts[1] is the port and parts[2] the token with its leading slash, so token +
        // "/media/hundred.webm" is a complete request path. An origin of any other form ends the
        // test here, before its body runs.
        ASSERT_TRUE(std::regex_match(origin, parts, std::regex(R"(http://127\.0\.0\.1:(\d+)(/[0-9a-f]{32}))")))
            << origin;
        port = std::stoi(parts[1]);
        token = parts[2];
    }

    httplib::Result get(const std::string& path, const httplib::Headers& headers = {})
    {
        return client().Get(token + path, headers);
    }

    // Each call makes a new client without keep-alive, so no request rides on an earlier
    // connection. A request after the server's end therefore has to connect again, and can fail at
    // that point.
    httplib::Client client() const
    {
        httplib::Client http("127.0.0.1", port);
        http.set_keep_alive(false);
        return http;
    }

    // Members are destroyed in reverse order, so the server goes before the two folders its
    // resolver reads.
    testing_support::TemporaryDirectory served;
    std::optional<std::filesystem::path> folder;
    std::unique_ptr<platform::LoopbackFileServer> server;
    int port = 0;
    std::string token;
};

TEST_F(LoopbackFileServerTest, AWholeFileComesWithItsTypeLengthAndNoCaching)
{
    auto answer = get("/media/hundred.webm");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, hundredBytes());
    EXPECT_EQ(answer->get_header_value("Content-Type"), "video/webm");
    EXPECT_EQ(answer->get_header_value("Content-Length"), "100");
    EXPECT_EQ(answer->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
    EXPECT_FALSE(answer->has_header("Content-Range"));
    // The request carried no Origin header, so no origin is granted anything.
    EXPECT_FALSE(answer->has_header("Access-Control-Allow-Origin"));

    auto head = client().Head(token + "/media/hundred.webm");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "100");
    EXPECT_EQ(head->body, "");
}

TEST_F(LoopbackFileServerTest, ByteRangesAreAnsweredWithTheirPartOrRefusedPastTheEnd)
{
    struct Case {
        const char* range;
        int status;
        // Empty where the answer has no Content-Range, since get_header_value returns an empty
        // string for an absent header.
        std::string contentRange;
        std::string body;
    };
    const auto bytes = hundredBytes();
    // Both ends of a range are inclusive, so 10-19 is ten bytes. "bytes=-5" asks for the last
    // five, from 100 - 5 = 95 to 99. An end past the file is cut to 99, while a start of 100 lies
    // past the last byte and is refused with the size alone.
    const std::vector<Case> cases = {
        {"bytes=10-19", 206, "bytes 10-19/100", bytes.substr(10, 10)},
        {"bytes=95-", 206, "bytes 95-99/100", bytes.substr(95)},
        {"bytes=-5", 206, "bytes 95-99/100", bytes.substr(95)},
        {"bytes=90-500", 206, "bytes 90-99/100", bytes.substr(90)},
        {"bytes=0-0", 206, "bytes 0-0/100", bytes.substr(0, 1)},
        {"bytes=100-", 416, "bytes */100", ""},
        // Several ranges, and a range that reads as none, get the whole file.
        {"bytes=0-1,5-6", 200, "", bytes},
        {"bytes=20-10", 200, "", bytes},
        {"pages=1-2", 200, "", bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto answer = get("/media/hundred.webm", {{"Range", c.range}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->get_header_value("Content-Range"), c.contentRange);
        EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(answer->body, c.body);
    }
}

TEST_F(LoopbackFileServerTest, OnlyRegularFilesInsideTheFolderUnderTheTokenAreServed)
{
    testing_support::TemporaryDirectory elsewhere;
    writeFile(elsewhere.path() / "secret.txt", "secret");
    writeFile(served.path() / "inner.webm", "inner");
    std::filesystem::create_symlink(elsewhere.path() / "secret.txt", served.path() / "out.webm");
    std::filesystem::create_symlink(served.path() / "inner.webm", served.path() / "in.webm");
    std::filesystem::create_directories(served.path() / "folder.webm");
    // A plain open of a FIFO for reading blocks until something opens it for writing. A server
    // that opened the file that way before looking at its type would hang here instead of
    // answering 404.
    ASSERT_EQ(mkfifo((served.path() / "pipe.webm").c_str(), 0600), 0);
    const auto outsideHops = std::filesystem::relative(elsewhere.path() / "secret.txt", served.path()).string();

    auto answer = get("/in.webm");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << "a link to a file inside the folder";
    EXPECT_EQ(answer->body, "inner");

    const std::map<std::string, std::string> refused = {
        {"a link out of the folder", token + "/out.webm"},
        {"dot-dot segments", token + "/../" + outsideHops},
        {"escaped dot-dot segments", token + "/%2e%2e/" + outsideHops},
        {"a directory", token + "/folder.webm"},
        {"a FIFO", token + "/pipe.webm"},
        {"a missing file", token + "/missing.webm"},
        {"another token", "/0123456789abcdef0123456789abcdef/media/hundred.webm"},
        {"no token", "/media/hundred.webm"},
        {"the token alone", token},
    };
    for (const auto& [what, path] : refused) {
        auto refusal = client().Get(path);
        ASSERT_TRUE(refusal) << what;
        EXPECT_EQ(refusal->status, 404) << what;
        // The word is both in the outside file's name and in its content, so a refusal may show
        // neither.
        EXPECT_EQ(refusal->body.find("secret"), std::string::npos) << what;
    }

    // The folder the resolver names is what counts, not where the path points.
    folder = served.path() / "media";
    // The same file was served above through the link in.webm. Now the resolver names media as the
    // folder, and inner.webm lies beside it.
    auto outsideItsFolder = get("/inner.webm");
    ASSERT_TRUE(outsideItsFolder);
    EXPECT_EQ(outsideItsFolder->status, 404);

    auto posted = client().Post(token + "/media/hundred.webm", "x", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 405);
    EXPECT_EQ(posted->get_header_value("Allow"), "GET, HEAD");
}

TEST_F(LoopbackFileServerTest, ARequestWithAnOriginMayBeReadByThatOrigin)
{
    auto answer = get("/media/hundred.webm", {{"Origin", "keelson://app"}, {"Range", "bytes=0-3"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 206);
    // The origin is echoed rather than answered with "*", because browsers reject the wildcard
    // once credentials are allowed. Vary then keeps a cache from handing one origin's answer to
    // another.
    EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "keelson://app");
    EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(answer->get_header_value("Vary"), "Origin");
}

// 5 MB and a bit: twenty-one chunks, every byte where it belongs.
std::string patternedBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    // The first term repeats every 256 bytes, and the second adds 1 for each 64 KiB, so that
    // exchanged or repeated blocks show. Byte 1 is 7, and byte 65537 is 7 + 1 = 8.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 65536) & 0xff);
    return bytes;
}

TEST_F(LoopbackFileServerTest, LongBodiesArriveWholeAndAClientLeavingMidwayLeavesTheServerServing)
{
    const auto bytes = patternedBytes(5 * 1024 * 1024 + 123);
    writeFile(served.path() / "long.webm", bytes);

    auto whole = get("/long.webm");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch reports the size instead of printing
    // megabytes.
    EXPECT_TRUE(whole->body == bytes) << "the body differs (" << whole->body.size() << " bytes)";

    auto tail = get("/long.webm", {{"Range", "bytes=3000000-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_TRUE(tail->body == bytes.substr(3000000)) << "the range differs (" << tail->body.size() << " bytes)";

    // The client stops reading after the first bytes and closes the connection.
    std::size_t received = 0;
    // Returning false makes the client give up the transfer, which httplib reports as a failed
    // result. That is why the result is expected to be false.
    auto left = client().Get(token + "/long.webm", [&](const char*, std::size_t length) {
        received += length;
        return received < 1000;
    });
    EXPECT_FALSE(left);
    auto after = get("/media/hundred.webm");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(after->body, hundredBytes());
}

TEST_F(LoopbackFileServerTest, EachServerHasItsOwnTokenAndItsPortClosesWhenItGoes)
{
    auto other = platform::LoopbackFileServer::start([](const std::string&) { return std::nullopt; });
    ASSERT_TRUE(other);
    EXPECT_NE((*other)->origin(), server->origin());
    // The ports differ in any case, so the token, from the last slash on, is compared by itself.
    EXPECT_NE((*other)->origin().substr((*other)->origin().rfind('/')), token);

    server.reset();
    // The connection itself has to fail. A 404 or a read error would mean that something still
    // accepts clients on the port.
    auto gone = client().Get(token + "/media/hundred.webm");
    EXPECT_FALSE(gone);
    EXPECT_EQ(gone.error(), httplib::Error::Connection);
}

} // namespace
