#include "Platform/Net/LoopbackFileServer.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Base/SystemRandom.h"
#include "Platform/Net/PercentEncoding.h"

#include <libsoup/soup.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <future>
#include <thread>

namespace platform {

namespace {

// What one request holds while its body goes out: a chunk in flight at a time.
constexpr std::size_t chunkSize = 256 * 1024;

std::string randomToken()
{
    std::string token;
    for (auto byte : SystemRandom::bytes(16)) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        token += pair;
    }
    return token;
}

bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    auto [inFolder, inFile] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return inFolder == folder.end() && inFile != file.end();
}

class OpenFile {
public:
    explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
    ~OpenFile()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

// The regular file the resolver named, opened, with its size; nothing when it is
// missing, not a regular file, or (symlinks and ".." resolved) outside its folder.
// The check is made on what was opened, so a link swapped in afterwards changes
// nothing.
std::unique_ptr<OpenFile> openConfined(const LoopbackFile& file, std::int64_t& size)
{
    // Non-blocking, so that a FIFO does not hold the thread until someone writes.
    auto opened = std::make_unique<OpenFile>(open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (opened->descriptor() < 0 || fstat(opened->descriptor(), &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    std::error_code error;
    auto actual = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(opened->descriptor()), error);
    if (error)
        return nullptr;
    auto folder = std::filesystem::canonical(file.folder, error);
    if (error || !isInside(actual, folder))
        return nullptr;
    size = status.st_size;
    return opened;
}

// The body of one answer, read from the file a chunk at a time as the socket takes
// the previous one.
struct Transfer {
    std::unique_ptr<OpenFile> file;
    std::int64_t next = 0;
    std::int64_t end = 0; // exclusive

    // Appends the next chunk, or completes the body when none is left (or the file
    // can no longer be read: the connection then ends short of its length).
    void sendNext(SoupServerMessage* message)
    {
        auto* body = soup_server_message_get_response_body(message);
        auto length = static_cast<std::size_t>(std::min<std::int64_t>(chunkSize, end - next));
        if (length == 0) {
            soup_message_body_complete(body);
            return;
        }
        auto* buffer = static_cast<char*>(g_malloc(length));
        ssize_t count = 0;
        do
            count = pread(file->descriptor(), buffer, length, next);
        while (count < 0 && errno == EINTR);
        if (count <= 0) {
            g_free(buffer);
            soup_message_body_complete(body);
            return;
        }
        next += count;
        GlibHandle<GBytes, g_bytes_unref> chunk(g_bytes_new_take(buffer, static_cast<std::size_t>(count)));
        soup_message_body_append_bytes(body, chunk.get());
    }
};

// The byte range asked for, as [start, end) within the file: nullopt for the whole
// file (no Range, an unreadable one, several ranges), an empty range when it cannot
// be satisfied.
std::optional<std::pair<std::int64_t, std::int64_t>> requestedRange(SoupMessageHeaders* request, std::int64_t size)
{
    SoupRange* ranges = nullptr;
    int count = 0;
    if (!soup_message_headers_get_ranges(request, size, &ranges, &count))
        return std::nullopt;
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    if (count == 1) {
        auto start = ranges[0].start;
        auto last = std::min<std::int64_t>(ranges[0].end, size - 1);
        range = start < size && start <= last ? std::pair{start, last + 1} : std::pair<std::int64_t, std::int64_t>{};
    }
    soup_message_headers_free_ranges(request, ranges);
    return range;
}

} // namespace

struct LoopbackFileServer::Running {
    explicit Running(Resolver resolver) : resolver(std::move(resolver)) {}
    ~Running()
    {
        if (!thread.joinable())
            return;
        // Run inside the loop, so a stop that comes before the loop runs still ends it.
        g_main_context_invoke(
            context.get(),
            +[](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop.get());
        thread.join();
    }

    void serve(SoupServerMessage* message, const char* path) const;
    // Says on `listening` whether it listens (and on which port), then serves until
    // the object goes.
    void listenAndRun(std::promise<Result<unsigned, Error>>& listening);

    Resolver resolver;
    std::string tokenPath = "/" + randomToken();
    GlibHandle<GMainContext, g_main_context_unref> context{g_main_context_new()};
    GlibHandle<GMainLoop, g_main_loop_unref> loop{g_main_loop_new(context.get(), FALSE)};
    std::thread thread;
};

void LoopbackFileServer::Running::serve(SoupServerMessage* message, const char* path) const
{
    const char* method = soup_server_message_get_method(message);
    auto* responseHeaders = soup_server_message_get_response_headers(message);
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
        soup_message_headers_replace(responseHeaders, "Allow", "GET, HEAD");
        soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    std::string requestPath = PercentEncoding::decodePath(path ? path : "");
    std::optional<LoopbackFile> file;
    if (requestPath.starts_with(tokenPath + "/"))
        file = resolver(requestPath.substr(tokenPath.size()));
    std::int64_t size = 0;
    auto opened = file ? openConfined(*file, size) : nullptr;
    if (!opened) {
        soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }

    auto* requestHeaders = soup_server_message_get_request_headers(message);
    soup_message_headers_replace(responseHeaders, "Cache-Control", "no-store");
    soup_message_headers_replace(responseHeaders, "Accept-Ranges", "bytes");
    if (const char* origin = soup_message_headers_get_one(requestHeaders, "Origin")) {
        soup_message_headers_replace(responseHeaders, "Access-Control-Allow-Origin", origin);
        soup_message_headers_replace(responseHeaders, "Access-Control-Allow-Credentials", "true");
        soup_message_headers_replace(responseHeaders, "Vary", "Origin");
    }
    auto range = requestedRange(requestHeaders, size);
    if (range && range->first == range->second) {
        soup_message_headers_replace(responseHeaders, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
        soup_server_message_set_status(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
        return;
    }
    auto [start, end] = range.value_or(std::pair<std::int64_t, std::int64_t>{0, size});
    soup_message_headers_set_content_type(responseHeaders, file->contentType.c_str(), nullptr);
    soup_message_headers_set_content_length(responseHeaders, end - start);
    if (range)
        soup_message_headers_set_content_range(responseHeaders, start, end - 1, size);
    soup_server_message_set_status(message, range ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK, nullptr);
    if (method == SOUP_METHOD_HEAD)
        return;

    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    auto* transfer = new Transfer{std::move(opened), start, end};
    // The message owns its transfer: a client that goes away mid-body frees it too.
    g_object_set_data_full(
        G_OBJECT(message), "loopback-transfer", transfer, +[](gpointer data) { delete static_cast<Transfer*>(data); });
    g_signal_connect(message, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* written, gpointer data) {
                         static_cast<Transfer*>(data)->sendNext(written);
                     }),
                     transfer);
    transfer->sendNext(message);
}

void LoopbackFileServer::Running::listenAndRun(std::promise<Result<unsigned, Error>>& listening)
{
    g_main_context_push_thread_default(context.get());
    {
        GObjectPtr<SoupServer> server(adopt, soup_server_new(nullptr, nullptr));
        soup_server_add_handler(
            server.get(), nullptr,
            +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
                try {
                    static_cast<const Running*>(self)->serve(message, path);
                } catch (...) {
                    soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
                }
            },
            this, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            listening.set_value(unexpected(takeError(error)));
        } else {
            GSList* uris = soup_server_get_uris(server.get());
            unsigned port = uris ? static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            listening.set_value(port);
            g_main_loop_run(loop.get());
            soup_server_disconnect(server.get());
        }
    }
    g_main_context_pop_thread_default(context.get());
}

Result<std::unique_ptr<LoopbackFileServer>, Error> LoopbackFileServer::start(Resolver resolver)
{
    auto running = std::make_unique<Running>(std::move(resolver));
    std::promise<Result<unsigned, Error>> listening;
    auto port = listening.get_future();
    running->thread = std::thread(
        [self = running.get(), listening = std::move(listening)]() mutable { self->listenAndRun(listening); });
    auto listened = port.get();
    if (!listened) {
        running->thread.join();
        return unexpected(listened.error());
    }
    auto origin = "http://127.0.0.1:" + std::to_string(*listened) + running->tokenPath;
    return std::unique_ptr<LoopbackFileServer>(new LoopbackFileServer(std::move(running), std::move(origin)));
}

LoopbackFileServer::LoopbackFileServer(std::unique_ptr<Running> running, std::string origin)
    : running_(std::move(running)), origin_(std::move(origin))
{
}

LoopbackFileServer::~LoopbackFileServer() = default;

} // namespace platform
