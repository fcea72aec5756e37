#include "kesto/conn.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "http/curl_support.h"
#include "http/http_date.h"
#include "http/transport.h"
#include "kesto/crc64.h"
#include "kesto/signer.h"
#include "mirel/base/digest.h"

namespace kesto {

namespace {

using Url = mirel::http::UrlHandle;

// The final reply of one hop, as the rest of the pipeline reads it.
struct Reply {
    int status = 0;
    std::string statusLine;
    Headers headers;
    std::string body;
};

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
        *md5 = mirel::base64Text(mirel::md5(bytes));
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
    mirel::Md5 digest;
    char buffer[64 * 1024];
    std::int64_t total = 0;
    for (;;) {
        const long n = body->read(buffer, sizeof buffer, &error);
        if (n < 0)
            return Error::text(error);
        if (n == 0)
            break;
        digest.update(buffer, static_cast<size_t>(n));
        for (long done = 0; done < n;) {
            const ssize_t w = ::write(fd.get(), buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                return Error::text("kesto: cannot write temporary file: " +
                                   std::string(std::strerror(errno)));
            }
            done += w;
        }
        total += n;
    }
    std::uint8_t sum[mirel::kMd5Size] = {};
    const bool summed = digest.finish(sum);
    *md5 = mirel::base64Text(
        summed ? std::string_view(reinterpret_cast<const char*>(sum), sizeof sum) : "");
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
    return mirel::http::httpDate(std::chrono::system_clock::now());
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
    transport_ =
        std::make_unique<mirel::http::Transport>(mirel::http::Transport::Connections::Pooled);
    if (!transport_->ready())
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
    mirel::http::Request wire;  // what every hop sends, less its method, URL and body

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
                    "Basic " + mirel::base64Text(config.ProxyUser + ":" + config.ProxyPassword));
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

// What every hop sends: the header lines, the address pins, the connection's
// limits and proxy.
void buildWireRequest(const Config& config, Outgoing& out) {
    mirel::http::Request& wire = out.wire;
    for (const auto& [name, values] : out.headers.all()) {
        if (name == "Host" || name == "Content-Length" || name == "Proxy-Authorization")
            continue;
        for (const auto& value : values) {
            if (!value.empty())  // an empty value is left out, as it always was
                wire.headers.emplace_back(name, value);
        }
    }
    wire.addressPins = config.ResolveOverrides;
    wire.caFile = config.CAFile;
    wire.localAddress = config.LocalAddr;
    wire.connectTimeout = config.HTTPTimeout.ConnectTimeout;
    // Any stall of a read or write (or of the wait for the head) longer than
    // the read/write limit ends the exchange.
    wire.stallLimit =
        std::max(config.HTTPTimeout.ReadWriteTimeout, config.HTTPTimeout.HeaderTimeout);
    wire.maxIdleAge = std::max(
        std::chrono::seconds(1),
        std::chrono::duration_cast<std::chrono::seconds>(config.HTTPTimeout.IdleConnTimeout));
    wire.maxConnections = static_cast<long>(config.HTTPMaxConns.MaxIdleConnsPerHost);
    wire.tcpKeepAlive = true;
    wire.maxBody = config.MaxResponseBody;
    wire.proxy = config.IsUseProxy ? config.ProxyHost : std::string();  // never the environment's
    if (config.IsUseProxy && config.IsAuthProxy) {
        wire.proxyUser = config.ProxyUser;
        wire.proxyPassword = config.ProxyPassword;
    }
    wire.cancelled = config.Cancelled;
}

// One hop: `reply` holds the reply when it arrived; an error when the exchange failed.
Error exchangeOnce(const Config& config, const mirel::http::Transport& transport,
                   const Outgoing& out, Reply& reply) {
    if (config.Cancelled && config.Cancelled())
        return Error::text("kesto: request cancelled");
    mirel::http::Request request = out.wire;
    request.method = out.method;
    request.url = out.url;
    StringBody emptyBody("");
    Body* body = out.data ? out.data : &emptyBody;
    if (out.data != nullptr || out.method == "PUT" || out.method == "POST") {
        // The CRC stage: every byte handed to the transport also goes to the
        // digest, and starts again with the body.
        Crc64Digest* digest = out.digest.get();
        mirel::http::StreamedBody streamed;
        streamed.length = out.data ? out.length : 0;
        streamed.read = [body, digest](char* buffer, std::size_t size, std::string* error) {
            const long n = body->read(buffer, size, error);
            if (n > 0 && digest)
                digest->Write(buffer, static_cast<std::size_t>(n));
            return n;
        };
        streamed.rewind = [body, digest, initCRC = out.initCRC] {
            if (!body->rewind())
                return false;
            if (digest)
                digest->Reset(initCRC);
            return true;
        };
        request.streamed = std::move(streamed);
    }
    mirel::http::Result result = transport.exchange(request);
    std::string text;
    if (auto* failure = std::get_if<mirel::http::Failure>(&result)) {
        text = std::move(failure->text);
    } else {
        auto& response = std::get<mirel::http::Response>(result);
        if (response.bodyError.empty()) {
            reply.status = static_cast<int>(response.status);
            reply.statusLine = std::move(response.statusLine);
            reply.headers = Headers();
            for (auto& [name, value] : response.headers) reply.headers.add(name, value);
            reply.body = std::move(response.body);
            return {};
        }
        text = out.method + " \"" + out.url + "\": " + response.bodyError;
    }
    config.WriteLog(4, "[Resp:%p]http error:%s\n", out.id(), text.c_str());
    return Error::text(text);
}

// After a hop: true with `out` aimed at the next hop when the reply is a
// same-origin redirect to follow; an error once too many redirects were followed.
bool nextHop(const Config& config, const Reply& t, int redirects, Outgoing& out, Error* error) {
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
Error classify(const Config& config, const Outgoing& sent, Reply& t, Response* response) {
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
    out.Body = std::move(t.body);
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
    buildWireRequest(config, out);

    Reply t;
    for (int redirects = 0;; ++redirects) {
        if (Error error = exchangeOnce(config, *transport_, out, t))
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
