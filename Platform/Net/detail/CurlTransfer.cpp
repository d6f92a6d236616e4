#include "Platform/Net/detail/CurlTransfer.h"

#include "Platform/Net/HttpCookies.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/detail/RedirectedRequest.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

namespace platform {

namespace {

constexpr long maximumRedirects = 16;

std::string trimmed(std::string_view text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// curl's own spelling for a header line: "Name;" sends a field with an empty
// value, "Name:" would remove one.
std::string headerLineOf(const HttpHeaders::Field& field)
{
    return field.value.empty() ? field.name + ";" : field.name + ": " + field.value;
}

curl_slist* headerListOf(const HttpHeaders& headers)
{
    curl_slist* list = nullptr;
    for (const auto& field : headers.fields())
        list = curl_slist_append(list, headerLineOf(field).c_str());
    // curl would add a form content type to every body, and an Expect: 100-continue
    // round trip to large ones; a request says these itself when it wants them.
    for (const char* name : {"Content-Type", "Expect"})
        if (!headers.contains(name))
            list = curl_slist_append(list, (std::string(name) + ":").c_str());
    return list;
}

void setMethodAndBody(CURL* easy, const UrlRequest& request)
{
    static const char noBytes[] = "";
    const std::string& method = request.method;
    // Methods whose requests carry content say its length, zero included (RFC 9110
    // section 8.6); servers may refuse them without it.
    bool sendsBody = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        const void* bytes = request.body.empty() ? noBytes : static_cast<const void*>(request.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes);
    }
    // Any other method text is sent as given (a redirect has already turned it into
    // a GET where browsers do).
    bool curlSpellsIt = method == "HEAD" || method == (sendsBody ? "POST" : "GET");
    if (!curlSpellsIt)
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
}

void setConnectTimeout(CURL* easy, std::chrono::milliseconds timeout)
{
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(timeout.count())));
}

// The code of a status line ("HTTP/1.1 302 Found", "HTTP/2 200"); 0 when it holds none.
int statusOf(std::string_view statusLine)
{
    auto space = statusLine.find(' ');
    int status = 0;
    if (space != std::string_view::npos)
        std::from_chars(statusLine.data() + space + 1, statusLine.data() + statusLine.size(), status);
    return status;
}

} // namespace

CurlTransfer::CurlTransfer(UrlRequest request, std::unique_ptr<TransferSink> sink)
    : request_(std::move(request)), sink_(std::move(sink))
{
}

CurlTransfer::~CurlTransfer() { release(); }

std::optional<Error> CurlTransfer::urlProblem() const
{
    // Only HTTP is spoken: a file or other URL must never reach libcurl's other protocols.
    if (auto scheme = request_.url.scheme(); scheme != "http" && scheme != "https")
        return urlError(UrlErrorCode::unsupportedUrl);
    if (request_.url.host().empty())
        return urlError(UrlErrorCode::badUrl);
    return std::nullopt;
}

CURL* CurlTransfer::begin()
{
    begun_ = true;
    return openHandle();
}

CURL* CurlTransfer::openHandle()
{
    easy_ = curl_easy_init();
    headerList_ = headerListOf(fieldsToSend());
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy_, CURLOPT_URL, request_.url.absoluteString().c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
    // A proxy's answer to CONNECT is no answer of the server's.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // HTTP/2 where TLS negotiates it. Over TLS a request waits for a connection being
    // opened to the same host rather than opening one more, so it can become one of
    // its streams; over plain HTTP (1.1, no multiplexing) it would wait for the whole
    // answer of the request ahead instead.
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, request_.url.scheme() == "https" ? 1L : 0L);
    // Every encoding this libcurl decodes is offered, and bodies arrive decoded.
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    setMethodAndBody(easy_, request_);
    setConnectTimeout(easy_, request_.timeout);
    // The idle time-out is kept here, not by libcurl's low-speed check, which
    // averages the speed over several seconds and so ends a stalled transfer long
    // after the time-out. No CURLOPT_TIMEOUT: a slow but steady transfer may take as
    // long as it needs.
    lastActivity_ = std::chrono::steady_clock::now();
    bytesMoved_ = 0;
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    return easy_;
}

HttpHeaders CurlTransfer::fieldsToSend() const
{
    HttpHeaders fields = request_.headers;
    if (request_.handlesCookies && !fields.contains("Cookie"))
        if (auto cookies = cookieHeaderValue(CookieStorage::shared(), request_.url))
            fields.add("Cookie", *cookies);
    return fields;
}

size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* self)
{
    static_cast<CurlTransfer*>(self)->headerLine(std::string_view(data, size * count));
    return size * count;
}

size_t CurlTransfer::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<CurlTransfer*>(self);
    if (transfer->followsRedirect_)
        return size * count; // the body of a redirect followed, which nobody reads
    transfer->sendResponseOnce();
    if (transfer->sink_->wantsPause())
        return CURL_WRITEFUNC_PAUSE; // delivered again, whole, after the resume
    transfer->sink_->data({reinterpret_cast<const std::uint8_t*>(data), size * count});
    return size * count;
}

// libcurl calls this often while bytes move and about once a second while none do.
int CurlTransfer::onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto* transfer = static_cast<CurlTransfer*>(self);
    const auto now = std::chrono::steady_clock::now();
    // A transfer held for a slow reader is not idle.
    if (received + sent != transfer->bytesMoved_ || transfer->sink_->wantsPause()) {
        transfer->bytesMoved_ = received + sent;
        transfer->lastActivity_ = now;
        return 0;
    }
    if (now - transfer->lastActivity_ < transfer->request_.timeout)
        return 0;
    transfer->idleTimedOut_ = true;
    return 1; // ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

void CurlTransfer::headerLine(std::string_view line)
{
    // Each head of an exchange (1xx, then the answer) starts with its status line;
    // only the last one's fields are the answer's.
    if (line.starts_with("HTTP/")) {
        received_ = {};
        receivedStatus_ = statusOf(line);
        inHead_ = true;
        return;
    }
    if (line.starts_with(' ') || line.starts_with('\t')) {
        // An obsolete folded continuation of the previous field.
        if (!received_.fields().empty()) {
            HttpHeaders::Field last = received_.fields().back();
            received_.set(last.name, last.value + " " + trimmed(line));
        }
        return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        // The blank line that ends a head (or the trailers, which are no head).
        if (std::exchange(inHead_, false))
            headEnded();
        return;
    }
    received_.add(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
}

void CurlTransfer::headEnded()
{
    if (receivedStatus_ < 200)
        return; // an interim answer
    if (request_.handlesCookies)
        storeResponseCookies(CookieStorage::shared(), HttpResponse{receivedStatus_, received_, request_.url});
    auto location = received_.value("Location");
    followsRedirect_ =
        request_.followRedirects && isFollowedRedirectStatus(receivedStatus_) && location && !location->empty();
}

std::optional<Error> CurlTransfer::moveToRedirectTarget()
{
    followsRedirect_ = false;
    if (++redirectsFollowed_ > maximumRedirects)
        return urlError(UrlErrorCode::tooManyRedirects);
    // libcurl resolves the Location field against the request's URL once the
    // exchange is done.
    char* location = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location);
    auto target = location ? Url::parse(location) : std::nullopt;
    if (!target)
        return urlError(UrlErrorCode::badUrl);
    request_ = redirectedRequest(request_, receivedStatus_, std::move(*target));
    return urlProblem();
}

void CurlTransfer::sendResponseOnce()
{
    if (responseSent_)
        return;
    responseSent_ = true;
    long status = 0;
    char* effectiveUrl = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
    std::optional<Url> url = effectiveUrl ? Url::parse(effectiveUrl) : std::nullopt;
    sink_->response(HttpResponse{static_cast<int>(status), std::move(received_), url.value_or(request_.url)});
}

Error CurlTransfer::errorFor(CURLcode result) const
{
    switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return urlError(UrlErrorCode::unsupportedUrl);
    case CURLE_URL_MALFORMAT:
        return urlError(UrlErrorCode::badUrl);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return urlError(UrlErrorCode::cannotFindHost);
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osError);
        return urlError(osError == ENETUNREACH ? UrlErrorCode::notConnectedToInternet
                                               : UrlErrorCode::cannotConnectToHost);
    }
    case CURLE_OPERATION_TIMEDOUT:
        return urlError(UrlErrorCode::timedOut);
    case CURLE_ABORTED_BY_CALLBACK:
        if (idleTimedOut_)
            return urlError(UrlErrorCode::timedOut);
        break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return urlError(UrlErrorCode::networkConnectionLost);
    case CURLE_SSL_CONNECT_ERROR:
        return urlError(UrlErrorCode::secureConnectionFailed);
    case CURLE_PEER_FAILED_VERIFICATION:
        return urlError(UrlErrorCode::serverCertificateUntrusted);
    default:
        break;
    }
    std::string text = curl_easy_strerror(result);
    if (errorText_[0])
        text += std::string(": ") + errorText_;
    return urlError(UrlErrorCode::unknown, text);
}

CURL* CurlTransfer::exchangeEnded(CURLcode result)
{
    if (result != CURLE_OK || !followsRedirect_) {
        finish(result);
        return nullptr;
    }
    if (auto problem = moveToRedirectTarget()) {
        fail(*problem);
        return nullptr;
    }
    release();
    return openHandle();
}

void CurlTransfer::finish(CURLcode result)
{
    std::optional<Error> error;
    if (result == CURLE_OK)
        sendResponseOnce(); // an answer without a body
    else
        error = errorFor(result);
    finished_ = true;
    release();
    sink_->complete(std::move(error));
}

void CurlTransfer::fail(Error error)
{
    finished_ = true;
    release();
    sink_->complete(std::move(error));
}

void CurlTransfer::release()
{
    if (easy_)
        curl_easy_cleanup(easy_);
    easy_ = nullptr;
    curl_slist_free_all(headerList_);
    headerList_ = nullptr;
}

} // namespace platform
