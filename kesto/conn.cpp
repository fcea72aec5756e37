#include "kesto/conn.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "kesto/crc64.h"
#include "kesto/signer.h"
#include "mirel/http/curl_support.h"

namespace kesto {

// libcurl's shared connection pool and name cache for the requests of one client.
class CurlShare : public mirel::http::SharedPool {
  public:
    CurlShare() : SharedPool(false) {}
};

namespace {

using mirel::http::CappedBody;
using Easy = mirel::http::EasyHandle;
using Slist = mirel::http::HeaderList;
using Url = mirel::http::UrlHandle;

// State of one exchange shared with libcurl's callbacks.
struct Transfer {
    Body* body = nullptr;
    Crc64Digest* digest = nullptr;
    std::uint64_t initCRC = 0;
    std::int64_t completedBytes = 0;
    std::string readError;

    std::string statusLine;
    int status = 0;
    Headers headers;
    CappedBody reply;
    const std::function<bool()>* cancelled = nullptr;
    bool wasCancelled = false;
    // Read/write time-out: the exchange ends when no byte moved for `stall`.
    std::chrono::milliseconds stall{0};
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
    curl_off_t moved = 0;
    bool stalled = false;
};

int progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancelled && *t->cancelled && (*t->cancelled)()) {
        t->wasCancelled = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (downloaded + uploaded != t->moved) {
        t->moved = downloaded + uploaded;
        t->lastMove = now;
    } else if (now - t->lastMove > t->stall) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

// The CRC stage: every byte handed to the transport also goes to the digest.
size_t readBody(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const long n = t->body->read(buffer, size * count, &t->readError);
    if (n < 0)
        return CURL_READFUNC_ABORT;
    if (n > 0) {
        if (t->digest)
            t->digest->Write(buffer, static_cast<size_t>(n));
        t->completedBytes += n;
    }
    return static_cast<size_t>(n);
}

// The transport sends the body again from the start: the CRC starts again too.
int seekBody(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset != 0 || !t->body->rewind())
        return CURL_SEEKFUNC_CANTSEEK;
    if (t->digest)
        t->digest->Reset(t->initCRC);
    t->completedBytes = 0;
    return CURL_SEEKFUNC_OK;
}

size_t readHeader(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto line = mirel::http::parseHeadLine(buffer, size * count);
    if (line.startsReply) {
        // A new response head (after an interim 100 Continue, for instance).
        t->headers = Headers();
        t->statusLine = line.status;
        t->status = std::atoi(t->statusLine.c_str());
    } else if (!line.name.empty()) {
        t->headers.add(line.name, line.value);
    }
    return size * count;
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Secrets never reach a log line.
std::string loggableHeaderValue(const std::string& name, const std::string& value) {
    if (name == "Authorization" || name == "X-Kesto-Security-Token" ||
        name == "Proxy-Authorization") {
        return "********";
    }
    return value;
}

std::string headerLogText(const Headers& headers) {
    std::string text = "Header info:";
    for (const auto& [name, values] : headers.all()) {
        text += "\t" + name + ":";
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0)
                text += " ";
            text += loggableHeaderValue(name, values[i]);
        }
    }
    return text;
}

std::string md5Base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return base64Encode(std::string(reinterpret_cast<char*>(digest), length));
}

// Reads the whole body; false with `error` on a read failure.
bool readAll(Body* body, std::string* out, std::string* error) {
    char buffer[64 * 1024];
    for (;;) {
        const long n = body->read(buffer, sizeof buffer, error);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->append(buffer, static_cast<size_t>(n));
    }
}

// MD5 stage (off by default): the body is read ahead, in memory up to the
// threshold, otherwise through an unlinked temporary file.
Error calcMD5(Body* body, std::int64_t length, std::int64_t threshold,
              std::unique_ptr<Body>* replacement, std::string* md5) {
    std::string error;
    if (length > 0 && length <= threshold) {
        std::string bytes;
        if (!readAll(body, &bytes, &error))
            return Error::text(error);
        *md5 = md5Base64(bytes);
        *replacement = std::make_unique<StringBody>(std::move(bytes));
        return {};
    }
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/kesto-md5-XXXXXX";
    mirel::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd)
        return Error::text("kesto: cannot create temporary file: " +
                           std::string(std::strerror(errno)));
    ::unlink(pattern.c_str());  // gone whatever happens next
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    char buffer[64 * 1024];
    std::int64_t total = 0;
    for (;;) {
        const long n = body->read(buffer, sizeof buffer, &error);
        if (n < 0) {
            EVP_MD_CTX_free(ctx);
            return Error::text(error);
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(n));
        for (long done = 0; done < n;) {
            const ssize_t w = ::write(fd.get(), buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                EVP_MD_CTX_free(ctx);
                return Error::text("kesto: cannot write temporary file: " +
                                   std::string(std::strerror(errno)));
            }
            done += w;
        }
        total += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(ctx, digest, &digestLength);
    EVP_MD_CTX_free(ctx);
    *md5 = base64Encode(std::string(reinterpret_cast<char*>(digest), digestLength));
    *replacement = std::make_unique<FileBody>(std::move(fd), total);
    return {};
}

// Scheme, host and port of an absolute URL, for the same-origin test.
std::string originOf(CURLU* url) {
    std::string origin;
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        char* text = nullptr;
        const CURLUcode rc =
            curl_url_get(url, part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0);
        origin += rc == CURLUE_OK && text ? text : "";
        origin += "|";
        curl_free(text);
    }
    return origin;
}

// The redirect target of `location` seen from `current`, or empty when it leaves
// the origin (credentials stay with the host they were made for).
std::string sameOriginRedirect(const std::string& current, const std::string& location) {
    Url base(curl_url());
    if (!base || curl_url_set(base.get(), CURLUPART_URL, current.c_str(), 0) != CURLUE_OK)
        return {};
    const std::string before = originOf(base.get());
    if (curl_url_set(base.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return {};
    if (originOf(base.get()) != before)
        return {};
    char* text = nullptr;
    if (curl_url_get(base.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return {};
    std::string target = text;
    curl_free(text);
    return target;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr int kMaxRedirects = 10;

// "[Req:0x...]": a request's identity in the log lines.
std::string identity(const char* kind, const void* id) {
    char text[48];
    std::snprintf(text, sizeof text, "[%s:%p]", kind, id);
    return text;
}

}  // namespace

std::string httpDate() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

Conn::Conn(std::shared_ptr<const Config> config, urlMaker url)
    : config_(std::move(config)), url_(std::move(url)) {
    mirel::http::initCurl();
}

Conn::~Conn() = default;

Error Conn::init() {
    if (config_->IsUseProxy) {
        Url proxy(curl_url());
        if (!proxy || curl_url_set(proxy.get(), CURLUPART_URL, config_->ProxyHost.c_str(),
                                   CURLU_GUESS_SCHEME) != CURLUE_OK) {
            return Error::text("parse " + config_->ProxyHost + ": invalid proxy URL");
        }
    }
    share_ = std::make_unique<CurlShare>();
    if (!share_->get())
        return Error::text("kesto: cannot set up the HTTP transport");
    return {};
}

Error Conn::Do(const std::string& method, const std::string& bucketName,
               const std::string& objectName, const Params& params,
               const std::map<std::string, std::string>& headers, Body* data, std::uint64_t initCRC,
               Response* response) const {
    const std::string query = getURLParams(params);
    const std::string subResource = getSubResource(params);
    const std::string url = url_.getURL(bucketName, objectName, query);
    const std::string resource = url_.getResource(bucketName, objectName, subResource);
    return doRequest(method, url, resource, headers, data, initCRC, response);
}

namespace {

// One request on its way: method and URL of the current hop, the body as sent
// with its CRC stage, and the signed headers.
struct Outgoing {
    std::string method;
    std::string url;
    Headers headers;                // its address names the request in the log lines
    std::unique_ptr<Body> ownBody;  // the body read ahead for Content-MD5
    Body* data = nullptr;
    std::int64_t length = 0;
    std::uint64_t initCRC = 0;
    std::unique_ptr<Crc64Digest> digest;
    Slist wireHeaders;
    Slist resolve;

    const void* id() const { return &headers; }
};

// Body: length, optional Content-MD5, the CRC stage.
Error prepareBody(const Config& config, Outgoing& out) {
    out.length = out.data ? out.data->length() : 0;
    if (out.data && config.IsEnableMD5) {
        std::string md5;
        Error error = calcMD5(out.data, out.length, config.MD5Threshold, &out.ownBody, &md5);
        if (error)
            return error;
        out.data = out.ownBody.get();
        out.length = out.data->length();
        out.headers.set("Content-MD5", md5);
    }
    out.headers.set("Content-Length", std::to_string(std::max<std::int64_t>(out.length, 0)));
    if (out.data && config.IsEnableCRC)
        out.digest = std::make_unique<Crc64Digest>(out.initCRC);
    return {};
}

// The standard headers, the caller's, and the signature over them.
void sign(const Config& config, const std::string& resource,
          const std::map<std::string, std::string>& extra, Outgoing& out) {
    Headers& request = out.headers;
    if (config.IsAuthProxy) {
        request.set("Proxy-Authorization",
                    "Basic " + base64Encode(config.ProxyUser + ":" + config.ProxyPassword));
    }
    request.set("Date", httpDate());
    // Kept in the list (and in the request log) but never sent: the Host line on
    // the wire is the URL's host.
    request.set("Host", config.Endpoint);
    request.set("User-Agent", config.UserAgent);
    const auto credentials = config.GetCredentials();
    const std::string token = credentials->GetSecurityToken();
    if (!token.empty())
        request.set("X-Kesto-Security-Token", token);
    for (const auto& [name, value] : extra) request.set(name, value);
    const std::string signature = getSignedStr(config, out.id(), out.method, request, resource,
                                               credentials->GetAccessKeySecret());
    request.set("Authorization", authorizationValue(credentials->GetAccessKeyID(), signature));
}

// Refuses a URL libcurl cannot read; logs the request at the detailed level.
Error checkAndLogRequest(const Config& config, const Outgoing& out) {
    Url parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, out.url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return Error::text("kesto: invalid request URL " + out.url);
    }
    if (config.LogLevel < 4)
        return {};
    char* host = nullptr;
    char* path = nullptr;
    char* queryText = nullptr;
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    curl_url_get(parsed.get(), CURLUPART_PATH, &path, CURLU_URLDECODE);
    curl_url_get(parsed.get(), CURLUPART_QUERY, &queryText, 0);
    config.WriteLog(4, "%s\n",
                    (identity("Req", out.id()) + "Method:" + out.method +
                     "\tHost:" + (host ? host : "") + "\tPath:" + (path ? path : "") +
                     "\tQuery:" + (queryText ? queryText : "") + "\t" + headerLogText(out.headers))
                        .c_str());
    curl_free(host);
    curl_free(path);
    curl_free(queryText);
    return {};
}

// The header lines on the wire and the address pins, the same for every hop.
void buildLists(const Config& config, Outgoing& out) {
    for (const auto& [name, values] : out.headers.all()) {
        if (name == "Host" || name == "Content-Length" || name == "Proxy-Authorization")
            continue;
        for (const auto& value : values)
            mirel::http::appendLine(out.wireHeaders, name + ": " + value);
    }
    // No interim 100 Continue round trip, no Accept line we never asked for.
    mirel::http::appendLine(out.wireHeaders, "Expect:");
    mirel::http::appendLine(out.wireHeaders, "Accept:");
    for (const auto& pin : config.ResolveOverrides) mirel::http::appendLine(out.resolve, pin);
}

// Every option of one hop's transfer; an error when the caller has already
// cancelled.
Error configure(CURL* e, const Config& config, CURLSH* pool, const Outgoing& out, Transfer& t,
                char* errorText) {
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_URL, out.url.c_str());
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, pool);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.CAFile.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, config.CAFile.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(config.HTTPTimeout.ConnectTimeout.count()));
    // Any stall of a read or write (or of the wait for the head) longer than
    // the read/write limit ends the exchange.
    const auto stall =
        std::max(config.HTTPTimeout.ReadWriteTimeout, config.HTTPTimeout.HeaderTimeout);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<long long>(1, (stall.count() + 999) / 1000)));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(std::max<long long>(
                         1, config.HTTPTimeout.IdleConnTimeout.count() / 1000)));
    curl_easy_setopt(e, CURLOPT_MAXCONNECTS,
                     static_cast<long>(config.HTTPMaxConns.MaxIdleConnsPerHost));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    if (!config.LocalAddr.empty())
        curl_easy_setopt(e, CURLOPT_INTERFACE, config.LocalAddr.c_str());
    if (out.resolve)
        curl_easy_setopt(e, CURLOPT_RESOLVE, out.resolve.get());
    if (config.IsUseProxy) {
        curl_easy_setopt(e, CURLOPT_PROXY, config.ProxyHost.c_str());
        if (config.IsAuthProxy) {
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, config.ProxyUser.c_str());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, config.ProxyPassword.c_str());
        }
    } else {
        curl_easy_setopt(e, CURLOPT_PROXY, "");  // whatever the environment says
    }
    if (config.Cancelled) {
        if (config.Cancelled())
            return Error::text("kesto: request cancelled");
        t.cancelled = &config.Cancelled;
    }
    t.stall = stall;
    t.lastMove = std::chrono::steady_clock::now();
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, out.wireHeaders.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CappedBody::write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t.reply);
    const std::string& method = out.method;
    if (out.data != nullptr || method == "PUT" || method == "POST") {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(e, CURLOPT_READDATA, &t);
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, seekBody);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(out.data ? out.length : 0));
        if (method != "PUT")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return {};
}

// One hop: `t` holds the reply when it arrived; an error when the exchange failed.
Error exchangeOnce(const Config& config, CURLSH* pool, const Outgoing& out, Transfer& t) {
    StringBody emptyBody("");
    t = Transfer();
    t.reply.cap = config.MaxResponseBody;
    t.initCRC = out.initCRC;
    t.digest = out.digest.get();
    t.body = out.data ? out.data : &emptyBody;

    Easy easy(curl_easy_init());
    if (!easy)
        return Error::text("kesto: cannot set up the HTTP transport");
    char errorText[CURL_ERROR_SIZE] = {};
    if (Error error = configure(easy.get(), config, pool, out, t, errorText))
        return error;
    const CURLcode rc = curl_easy_perform(easy.get());
    if (rc == CURLE_OK)
        return {};
    std::string reason =
        t.wasCancelled ? std::string("request cancelled")
        : t.stalled
            ? "no data moved for " + std::to_string(t.stall.count()) + " ms (read/write time-out)"
        : !t.readError.empty() ? t.readError
        : t.reply.tooLarge     ? "response body exceeds " + std::to_string(t.reply.cap) + " bytes"
        : errorText[0]         ? std::string(errorText)
                               : curl_easy_strerror(rc);
    const std::string text = out.method + " \"" + out.url + "\": " + reason;
    config.WriteLog(4, "[Resp:%p]http error:%s\n", out.id(), text.c_str());
    return Error::text(text);
}

// After a hop: true with `out` aimed at the next hop when the reply is a
// same-origin redirect to follow; an error once too many redirects were followed.
bool nextHop(const Config& config, const Transfer& t, int redirects, Outgoing& out, Error* error) {
    if (!isRedirect(t.status) || !t.headers.has("Location"))
        return false;
    const std::string target = sameOriginRedirect(out.url, t.headers.get("Location"));
    if (target.empty())
        return false;  // another host: handed back unfollowed
    if (redirects + 1 >= kMaxRedirects) {
        const std::string text = out.method + " \"" + target + "\": stopped after 10 redirects";
        config.WriteLog(4, "[Resp:%p]http error:%s\n", out.id(), text.c_str());
        *error = Error::text(text);
        return false;
    }
    if (t.status == 307 || t.status == 308) {
        if (out.data && !out.data->rewind())
            return false;
        if (out.digest)
            out.digest->Reset(out.initCRC);
    } else if (out.method != "HEAD") {
        out.method = "GET";
        out.data = nullptr;
        out.digest.reset();
    }
    out.url = target;
    return true;
}

// The final reply as a Response, and the error its status means.
Error classify(const Config& config, const Outgoing& sent, Transfer& t, Response* response) {
    if (config.LogLevel >= 4) {
        config.WriteLog(4, "%s\n",
                        (identity("Resp", sent.id()) + "StatusCode:" + std::to_string(t.status) +
                         "\t" + headerLogText(t.headers))
                            .c_str());
    }
    Response out;
    out.StatusCode = t.status;
    out.Status = t.statusLine.find(' ') != std::string::npos
                     ? t.statusLine
                     : std::to_string(t.status) + " " + statusText(t.status);
    out.Headers = std::move(t.headers);
    out.Body = std::move(t.reply.bytes);
    const std::string requestID = out.Headers.get("X-Kesto-Request-Id");
    Error error;
    if (out.StatusCode >= 400 && out.StatusCode <= 505) {
        if (out.Body.empty()) {
            ServiceError service;
            service.StatusCode = out.StatusCode;
            service.RequestID = requestID;
            error = service;
        } else {
            ServiceError service;
            if (serviceErrFromXML(out.Body, out.StatusCode, requestID, &service)) {
                error = service;
            } else {
                error = Error::text("kesto: service returned invalid response body, status = " +
                                    out.Status + ", RequestId = " + requestID);
            }
        }
    } else if (out.StatusCode >= 300 && out.StatusCode <= 307) {
        error = Error::text("kesto: service returned " + std::to_string(out.StatusCode) + "," +
                            out.Status);
    } else {
        if (config.IsEnableCRC && sent.digest)
            out.ClientCRC = sent.digest->Sum64();
        const std::string server = out.Headers.get("X-Kesto-Hash-Crc64ecma");
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(server.c_str(), &end, 10);
        const bool numeric = !server.empty() &&
                             std::isdigit(static_cast<unsigned char>(server[0])) && end &&
                             *end == '\0' && errno == 0;
        out.ServerCRC = numeric ? value : 0;
    }
    *response = std::move(out);
    return error;
}

}  // namespace

Error Conn::doRequest(const std::string& method, const std::string& url,
                      const std::string& resource,
                      const std::map<std::string, std::string>& headers, Body* data,
                      std::uint64_t initCRC, Response* response) const {
    const Config& config = *config_;
    Outgoing out;
    out.method = upper(method);
    out.url = url;
    out.data = data;
    out.initCRC = initCRC;
    if (Error error = prepareBody(config, out))
        return error;
    sign(config, resource, headers, out);
    if (Error error = checkAndLogRequest(config, out))
        return error;
    buildLists(config, out);

    Transfer t;
    for (int redirects = 0;; ++redirects) {
        if (Error error = exchangeOnce(config, share_->get(), out, t))
            return error;
        Error error;
        const bool follow = nextHop(config, t, redirects, out, &error);
        if (error)
            return error;
        if (!follow)
            break;
    }
    return classify(config, out, t, response);
}

}  // namespace kesto
