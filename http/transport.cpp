/*
 * Runs one HTTP/1.1 exchange per call on a fresh easy handle: headers are checked, connection,
 * method and body options are set, and a Transfer on the stack carries state between libcurl's
 * callbacks. After the perform the Transfer decides between a Response and a Failure naming the
 * first matching cause. An optional Pool holds one SharedPool reused by every exchange of the
 * Transport.
 */
#include "http/transport.h"

#include <algorithm>
#include <cstdio>

#include "http/curl_support.h"

namespace mirel::http {
namespace {

// State of one exchange shared with libcurl's callbacks.
struct Transfer {
    // The caller's request must outlive the perform call; every callback reads its limits, body
    // and cancel check through this pointer.
    const Request* request = nullptr;
    Response response;
    CappedBody body;
    std::string readError;
    bool cancelled = false;
    // Record why a callback stopped the transfer, so failureReason names that cause instead of
    // libcurl's generic abort.
    bool stalled = false;
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
    curl_off_t moved = 0;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto line = parseHeadLine(data, size * count);
    // A new start line drops the headers of an earlier head, so only the final reply's headers are
    // kept.
    if (line.startsReply) {
        // A new reply head (after an interim 100 Continue, or a proxy's).
        t->response.headers.clear();
        t->response.statusLine = line.status;
    } else if (!line.name.empty()) {
        t->response.headers.emplace_back(line.name, line.value);
    }
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<Transfer*>(user);
    // Cancellation is checked first on every progress call, so it wins when a stall would also end
    // the transfer.
    if (t->request->cancelled && t->request->cancelled()) {
        t->cancelled = true;
        return 1;
    }
    if (t->request->stallLimit.count() <= 0)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    // With a 5000 ms limit and totals unchanged since 2 s, a call at 7.1 s sees a 5.1 s gap and
    // ends the transfer; any new byte before that restarts the wait.
    if (downloaded + uploaded != t->moved) {
        t->moved = downloaded + uploaded;
        t->lastMove = now;
    } else if (now - t->lastMove > t->request->stallLimit) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const long n = t->request->streamed->read(buffer, size * count, &t->readError);
    // A negative count aborts the upload; the message `read` wrote stays in readError for
    // failureReason.
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<std::size_t>(n);
}

int onSeek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    const auto& rewind = t->request->streamed->rewind;
    // Only a seek to offset 0 from the start is honoured, and only through a rewind the body
    // supplies and that succeeds.
    if (origin != SEEK_SET || offset != 0 || !rewind || !rewind())
        return CURL_SEEKFUNC_CANTSEEK;
    return CURL_SEEKFUNC_OK;
}

bool validHeaderValue(const std::string& value) {
    // CR, LF or NUL in a value would end the header line early, letting the rest read as further
    // header lines.
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool validHeaderName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != ':';
    });
}

// A header that would break the request's head is refused, not sent.
std::optional<std::string> headerProblem(const HeaderLines& headers) {
    for (const auto& [name, value] : headers) {
        if (!validHeaderName(name))
            return "net/http: invalid header field name \"" + name + "\"";
        if (!validHeaderValue(value))
            return "net/http: invalid header field value for \"" + name + "\"";
    }
    return std::nullopt;
}

long millis(std::chrono::milliseconds value) {
    return static_cast<long>(value.count());
}

void setConnection(CURL* h, const Request& r, CURLSH* pool) {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Fixed for every exchange: HTTP/1.1, http and https only, no redirects, peer and host always
    // verified; NOSIGNAL keeps libcurl's timeouts off signals in threaded use.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!r.caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, r.caFile.c_str());
    // Without a pool each connection is closed after its exchange rather than kept for reuse.
    if (pool)
        curl_easy_setopt(h, CURLOPT_SHARE, pool);
    else
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    if (r.timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis(r.timeout));
    if (r.connectTimeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis(r.connectTimeout));
    if (r.stallLimit.count() > 0) {
        // libcurl's own guard in whole seconds; the progress callback keeps the exact limit.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2 s and 200 ms gives 1
        // s, so this guard is never shorter than the exact limit.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, (millis(r.stallLimit) + 999) / 1000));
    }
    if (r.maxIdleAge.count() > 0)
        curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(r.maxIdleAge.count()));
    if (r.maxConnections > 0)
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, r.maxConnections);
    if (r.tcpKeepAlive)
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    if (!r.localAddress.empty())
        curl_easy_setopt(h, CURLOPT_INTERFACE, r.localAddress.c_str());
    // An empty proxy reaches libcurl as given, which it takes as a direct connection; credentials
    // go only with a non-empty proxy and a user.
    if (r.proxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, r.proxy->c_str());
        if (!r.proxy->empty() && !r.proxyUser.empty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
        }
    }
}

void setMethodAndBody(CURL* h, const Request& r, Transfer& t) {
    const std::string& method = r.method;
    // UPLOAD makes libcurl send PUT unless the method is overridden; the read and seek callbacks
    // share the one Transfer.
    if (r.streamed) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &onRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &t);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &onSeek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.streamed->length));
        if (method != "PUT")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (r.body) {
        // POSTFIELDS keeps only the pointer, so the request's body must live until the perform
        // returns; the explicit size lets the body hold NUL bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        if (method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

std::string failureReason(const Transfer& t, CURLcode rc, const char* errorText) {
    // Checked in this order, so a cause a callback set is named before libcurl's own text, which
    // would only report an abort or write error.
    if (t.cancelled)
        return "request cancelled";
    if (t.stalled) {
        return "no data moved for " + std::to_string(t.request->stallLimit.count()) +
               " ms (read/write time-out)";
    }
    if (!t.readError.empty())
        return t.readError;
    if (t.body.tooLarge)
        return "response body exceeds " + std::to_string(t.body.cap) + " bytes";
    std::string reason = curl_easy_strerror(rc);
    if (errorText[0] != '\0')
        reason += std::string(" (") + errorText + ")";
    return reason;
}

}  // namespace

struct Transport::Pool {
    explicit Pool(bool shareTlsSessions) : shared(shareTlsSessions) {}
    SharedPool shared;
};

Transport::Transport(Connections connections) {
    initCurl();
    if (connections != Connections::PerExchange)
        pool_ = std::make_unique<Pool>(connections == Connections::PooledWithTlsSessions);
}

Transport::~Transport() = default;

bool Transport::ready() const {
    return !pool_ || pool_->shared.get() != nullptr;
}

Result Transport::exchange(const Request& request) const {
    if (auto problem = headerProblem(request.headers))
        return Failure{false, std::move(*problem)};
    EasyHandle easy(curl_easy_init());
    if (!easy)
        return Failure{false, "http: cannot set up a transfer"};
    CURL* h = easy.get();

    Transfer t;
    t.request = &request;
    t.body.cap = request.maxBody;
    // Zero-filled so failureReason can tell whether libcurl wrote any detail.
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    setConnection(h, request, pool_ ? pool_->shared.get() : nullptr);
    setMethodAndBody(h, request, t);

    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        appendLine(headers, value.empty() ? name + ";" : name + ": " + value);
    }
    appendLine(headers, "Expect:");  // no interim 100 Continue round trip
    appendLine(headers, "Accept:");  // no Accept line nobody asked for
    // libcurl uses both lists by pointer, so headers and pins stay in scope until the perform
    // returns.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    HeaderList pins;
    for (const auto& pin : request.addressPins) appendLine(pins, pin);
    if (pins)
        curl_easy_setopt(h, CURLOPT_RESOLVE, pins.get());

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CappedBody::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t.body);
    // Progress callbacks are off unless NOPROGRESS is cleared, and onProgress needs them for
    // cancel and stall checks.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A body over the cap ends the perform with a write error, yet a reply whose status arrived is
    // still returned with the bytes kept and bodyError set; without a status it is a Failure.
    if (rc == CURLE_OK || (t.body.tooLarge && status != 0)) {
        t.response.status = status;
        t.response.body = std::move(t.body.bytes);
        if (t.body.tooLarge)
            t.response.bodyError = "response body exceeds " + std::to_string(t.body.cap) + " bytes";
        return std::move(t.response);
    }
    return Failure{t.cancelled,
                   request.method + " \"" + request.url + "\": " + failureReason(t, rc, errorText)};
}

}  // namespace mirel::http
