#include "lumo/http_transport.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

#include "mirel/base/signal.h"

namespace lumo {
namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl, and OpenSSL through it, is initialised at program start on the main
// thread: initialised first on a worker thread, it leaks that thread's OpenSSL
// error state.
[[maybe_unused]] const bool kCurlReadyAtStart = [] {
    initCurlOnce();
    return true;
}();

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct Transfer {
    HttpResponse response;
    bool tooLarge = false;
    const mirel::Signal* cancel = nullptr;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->response.body.size() + n > HttpTransport::kMaxBody) {
        t->tooLarge = true;
        return 0;  // aborts the transfer
    }
    t->response.body.append(data, n);
    return n;
}

std::string trim(std::string text) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), isSpace));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), isSpace).base(), text.end());
    return text;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->response.headers.clear();  // a new reply (after 100 Continue, or a proxy's)
        return n;
    }
    const size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0) {
        t->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->cancel && t->cancel->closed() ? 1 : 0;
}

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
    CURLSH* handle = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->locks[static_cast<size_t>(data)].unlock();
    }
    Share() {
        handle = curl_share_init();
        if (!handle)
            return;
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Share() {
        if (handle)
            curl_share_cleanup(handle);
    }
};

HttpTransport::HttpTransport(bool shareConnections) {
    initCurlOnce();
    if (shareConnections)
        share_ = std::make_unique<Share>();
}

HttpTransport::~HttpTransport() = default;

std::shared_ptr<HttpTransport> HttpTransport::shared() {
    static const std::shared_ptr<HttpTransport> transport = std::make_shared<HttpTransport>(true);
    return transport;
}

HttpResult HttpTransport::exchange(const HttpRequest& request) const {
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
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    if (share_ && share_->handle)
        curl_easy_setopt(h, CURLOPT_SHARE, share_->handle);
    if (!share_)
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    if (!request.proxy.empty())
        curl_easy_setopt(h, CURLOPT_PROXY, request.proxy.c_str());

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method != "POST" || !request.body) {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    }

    HeaderList headers;
    const auto add = [&](const std::string& line) {
        // curl_slist_append returns the head of the grown list, or null on failure.
        if (curl_slist* head = curl_slist_append(headers.get(), line.c_str())) {
            (void)headers.release();
            headers.reset(head);
        }
    };
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    add("Expect:");  // no 100-continue round trip
    add("Accept:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK || (transfer.tooLarge && status != 0)) {
        transfer.response.status = status;
        if (transfer.tooLarge) {
            transfer.response.bodyError =
                "http: reply body longer than " + std::to_string(kMaxBody) + " bytes";
        }
        return std::move(transfer.response);
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        return std::string("context canceled");
    std::string text = request.method + " \"" + request.url + "\": " + curl_easy_strerror(rc);
    if (errorText[0] != '\0')
        text += std::string(" (") + errorText + ")";
    return text;
}

}  // namespace lumo
