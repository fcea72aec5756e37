/*
 * Carries out one HTTP exchange through libcurl for HttpTransport. exchange first validates the
 * headers, then configures an easy handle whose callbacks write into a Transfer on its stack,
 * performs it synchronously, and maps the outcome either to an HttpResponse or to failure text.
 * onHeader collects the header lines, CappedBody limits the body to kMaxBody, and onProgress polls
 * the cancel signal. The optional Share holds a pool that handles of the same transport use
 * together.
 */
#include "lumo/http_transport.h"

#include <algorithm>

#include "mirel/base/signal.h"
#include "mirel/http/curl_support.h"

namespace lumo {
namespace {

using mirel::http::CappedBody;
using mirel::http::EasyHandle;
using mirel::http::HeaderList;

// Per-exchange state that the callbacks reach through their user pointers. It lives in exchange
// until curl_easy_perform returns.
struct Transfer {
    HttpResponse response;
    CappedBody body;
    const mirel::Signal* cancel = nullptr;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto line = mirel::http::parseHeadLine(data, size * count);
    // When a line starts a new reply the list is reset, so only the last reply's headers survive.
    if (line.startsReply)
        t->response.headers.clear();
    else if (!line.name.empty())
        t->response.headers.emplace_back(line.name, line.value);
    // Returning any other count makes libcurl abort the transfer.
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which exchange reports
    // as "context canceled".
    return t->cancel && t->cancel->closed() ? 1 : 0;
}

// CR, LF and NUL would split or truncate the header line handed to libcurl.
bool validHeaderValue(const std::string& value) {
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool validHeaderName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != ':';
    });
}

}  // namespace

struct HttpTransport::Share {
    mirel::http::SharedPool pool{true};
};

HttpTransport::HttpTransport(bool shareConnections) {
    // libcurl's global setup must run before the first easy handle is created.
    mirel::http::initCurl();
    if (shareConnections)
        share_ = std::make_unique<Share>();
}

HttpTransport::~HttpTransport() = default;

std::shared_ptr<HttpTransport> HttpTransport::shared() {
    static const std::shared_ptr<HttpTransport> transport = std::make_shared<HttpTransport>(true);
    return transport;
}

HttpResult HttpTransport::exchange(const HttpRequest& request) const {
    // Bad headers are rejected before any handle is created, so such a request sends nothing.
    for (const auto& [name, value] : request.headers) {
        if (!validHeaderName(name))
            return "net/http: invalid header field name \"" + name + "\"";
        if (!validHeaderValue(value)) {
            return "net/http: invalid header field value for \"" + name + "\"";
        }
    }
    EasyHandle easy(curl_easy_init());
    if (!easy)
        return std::string("curl: cannot create a transfer");
    CURL* h = easy.get();

    Transfer transfer;
    transfer.cancel = request.cancel;
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A zero timeout leaves libcurl with no total time limit.
    curl_easy_setopt(
        h, CURLOPT_TIMEOUT_MS,
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count()));
    if (request.connectTimeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               request.connectTimeout)
                                               .count()));
    }
    transfer.body.cap = kMaxBody;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CappedBody::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    if (share_ && share_->pool.get())
        curl_easy_setopt(h, CURLOPT_SHARE, share_->pool.get());
    // Without a share, each connection is closed after its transfer, so none outlives the
    // exchange.
    if (!share_)
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    if (!request.proxy.empty())
        curl_easy_setopt(h, CURLOPT_PROXY, request.proxy.c_str());

    // GET is set explicitly, and a POST with a body gets POST from POSTFIELDS. Any other method,
    // or a POST without a body, is sent as a custom method string; for example, "DELETE" is sent
    // verbatim.
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method != "POST" || !request.body) {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // libcurl reads this buffer without copying it during perform. The explicit size lets
        // binary bodies containing NUL bytes go through whole.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    }

    HeaderList headers;
    const auto add = [&](const std::string& line) { mirel::http::appendLine(headers, line); };
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    // An empty "Name:" line removes a header that libcurl would otherwise add by default.
    add("Expect:");  // no 100-continue round trip
    add("Accept:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // An oversized body ends the transfer with an error code. If a status line had already
    // arrived, the reply is still returned with bodyError set, so the caller sees its status and
    // headers.
    if (rc == CURLE_OK || (transfer.body.tooLarge && status != 0)) {
        transfer.response.status = status;
        transfer.response.body = std::move(transfer.body.bytes);
        if (transfer.body.tooLarge) {
            transfer.response.bodyError =
                "http: reply body longer than " + std::to_string(kMaxBody) + " bytes";
        }
        return std::move(transfer.response);
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        return std::string("context canceled");
    // The failure text is the method, the quoted URL and libcurl's description, followed by the
    // error buffer's detail in parentheses when libcurl filled it.
    std::string text = request.method + " \"" + request.url + "\": " + curl_easy_strerror(rc);
    if (errorText[0] != '\0')
        text += std::string(" (") + errorText + ")";
    return text;
}

}  // namespace lumo
