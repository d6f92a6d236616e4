/*
 * Copies a WebKit scheme request into plain data, gathers the handler's answer under a mutex, and
 * builds the native answer in one closure posted to the main thread. The stage moves from awaiting
 * the response to receiving data to completed, and a call that does not fit the current stage is
 * ignored. Finishing, failing, stopping and destruction all complete through completeOnMain, so
 * the native request is handed over once and its reference is released there.
 */
#include "Platform/Gtk/GtkSchemeTask.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Threads/Dispatch.h"

#include <webkit/webkit.h>

#include <utility>

namespace platform::gtk {

namespace {

// Everything is read out of the request here, during construction, so that a handler on another
// thread can use the description without touching a WebKit object.
SchemeRequest describe(WebKitURISchemeRequest* request)
{
    SchemeRequest described;
    described.url = webkit_uri_scheme_request_get_uri(request);
    if (const char* method = webkit_uri_scheme_request_get_http_method(request))
        described.method = method;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
                auto& collected = *static_cast<std::map<std::string, std::string>*>(data);
                // emplace leaves an existing entry as it is. Two Accept fields with text/html and
                // text/plain therefore end as one entry, "text/html, text/plain".
                auto [entry, inserted] = collected.emplace(name, value);
                if (!inserted) // a repeated header is one comma-separated list, as in HTTP
                    entry->second.append(", ").append(value);
            },
            &described.headers);
    }
    if (GObjectPtr<GInputStream> body(adopt, webkit_uri_scheme_request_get_http_body(request)); body) {
        // The page's body is already in memory in the engine; reading it blocks for no time.
        GObjectPtr<GOutputStream> collected(adopt, g_memory_output_stream_new_resizable());
        g_output_stream_splice(collected.get(), body.get(), G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE, nullptr, nullptr);
        auto* memory = G_MEMORY_OUTPUT_STREAM(collected.get());
        auto* data = static_cast<const std::uint8_t*>(g_memory_output_stream_get_data(memory));
        // The data size counts the bytes written, while the stream's buffer may be larger. The
        // bytes are copied because the buffer goes with the stream at the end of this block.
        described.body.assign(data, data + g_memory_output_stream_get_data_size(memory));
    }
    return described;
}

// The chunks, in order, as one stream that holds each chunk's bytes until read.
GObjectPtr<GInputStream> streamOf(std::vector<SharedBytes> chunks, gint64& length)
{
    GObjectPtr<GInputStream> stream(adopt, g_memory_input_stream_new());
    length = 0;
    for (auto& chunk : chunks) {
        length += static_cast<gint64>(chunk.size());
        // GBytes only points at the chunk's memory, so the chunk moves to the heap and is deleted
        // by the free function when the last reference to the bytes goes. The stream takes its own
        // reference, which lets the local handle end with each round. Chunks of 3 and 5 bytes
        // leave length at 8.
        auto* held = new SharedBytes(std::move(chunk));
        GlibHandle<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
            held->data(), held->size(), [](gpointer data) { delete static_cast<SharedBytes*>(data); }, held));
        g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream.get()), bytes.get());
    }
    return stream;
}

// WebKitGTK has no way to give a scheme answer another URL than its request's, so
// response.url goes unused: a relayed answer shows the page the local URL.
void respond(WebKitURISchemeRequest* request, const SchemeResponse& response, std::vector<SharedBytes> body)
{
    gint64 length = 0;
    GObjectPtr<GInputStream> stream = streamOf(std::move(body), length);
    // A plain answer's expectedLength wins over the collected count unless it is negative: with -1
    // and chunks of 3 and 5 bytes, WebKit is told 8. An empty MIME type is passed as null.
    if (response.isPlain) {
        // No status and no header fields: what a file answer tells the engine.
        webkit_uri_scheme_request_finish(request, stream.get(),
                                         response.expectedLength >= 0 ? response.expectedLength : length,
                                         response.mimeType.empty() ? nullptr : response.mimeType.c_str());
        return;
    }
    // Here the length is the count of collected bytes, whatever expectedLength says.
    GObjectPtr<WebKitURISchemeResponse> native(adopt, webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(native.get(), static_cast<guint>(response.statusCode), nullptr);

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Header names compare without regard to case, so "content-type" also sets the MIME type.
    // Should several such fields come, the last one decides it.
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // WebKit takes the MIME type from the response's content type, not from its headers.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(native.get(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(native.get(), headers); // takes the headers

    webkit_uri_scheme_request_finish_with_response(request, native.get());
}

// The domain's text becomes a GLib quark, so code that receives the GError can read the same
// domain name back.
void fail(WebKitURISchemeRequest* request, const Error& error)
{
    GlibError native(g_error_new_literal(g_quark_from_string(error.domain.c_str()), static_cast<gint>(error.code),
                                         error.message.c_str()));
    webkit_uri_scheme_request_finish_error(request, native.get());
}

} // namespace

// The caller only lends the request. The extra reference taken here is the one completeOnMain
// passes on and releases.
GtkSchemeTask::GtkSchemeTask(WebKitURISchemeRequest* request)
    : request_(describe(request)), native_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))
{
}

GtkSchemeTask::~GtkSchemeTask()
{
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::completed)
        return;
    // The closure captures nothing of the task, since it may run after the destructor has
    // returned.
    completeOnMain([](WebKitURISchemeRequest* request) {
        fail(request, Error{"platform.SchemeTask", 1, "the scheme handler released the task without answering"});
    });
}

void GtkSchemeTask::didReceiveResponse(const SchemeResponse& response)
{
    std::lock_guard lock(mutex_);
    // Only the first response counts; a second one leaves the stored response and the chunks as
    // they are.
    if (stage_ != Stage::awaitingResponse)
        return;
    response_ = response;
    stage_ = Stage::receivingData;
}

void GtkSchemeTask::didReceiveData(SharedBytes data)
{
    std::lock_guard lock(mutex_);
    if (stage_ != Stage::receivingData || data.empty())
        return;
    body_.push_back(std::move(data));
}

void GtkSchemeTask::didFinish()
{
    std::lock_guard lock(mutex_);
    if (stage_ != Stage::receivingData)
        return;
    // Response and chunks are moved out, not copied. The stage becomes completed under the same
    // lock, so no later call uses the emptied members.
    completeOnMain([response = std::move(response_), body = std::move(body_)](WebKitURISchemeRequest* request) mutable {
        respond(request, response, std::move(body));
    });
}

void GtkSchemeTask::didFail(const Error& error)
{
    std::lock_guard lock(mutex_);
    // Failing is allowed before a response and in the middle of the data; chunks already gathered
    // are then not sent.
    if (stage_ == Stage::completed)
        return;
    completeOnMain([error](WebKitURISchemeRequest* request) { fail(request, error); });
}

bool GtkSchemeTask::stop()
{
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::completed)
        return false;
    // The empty answer leaves just the release of the request to be done on the main thread.
    completeOnMain([](WebKitURISchemeRequest*) {});
    return true;
}

void GtkSchemeTask::completeOnMain(std::function<void(WebKitURISchemeRequest*)> answer)
{
    // The stage changes before the closure is posted and while the caller holds the mutex, so a
    // competing call from another thread finds the task completed and cannot hand over native_, by
    // then null, a second time.
    stage_ = Stage::completed;
    // WebKit objects are touched on the main thread only, their last reference included.
    Dispatch::main().async([request = std::exchange(native_, nullptr), answer = std::move(answer)] {
        answer(request);
        g_object_unref(request);
    });
}

} // namespace platform::gtk
