/*
 * Sends log requests to a log service. A Client holds credentials and settings and hands out
 * per-project LogProject copies, and LogStore operations issue signed HTTP requests through those
 * copies. Each call goes through request and then realRequest. request retries with backoff until
 * a deadline. realRequest fills the standard headers, signs them, builds the URL and turns non-200
 * replies into service or bad-response errors. Projects share one pooled transport unless the
 * endpoint parse yields a proxy, which switches them to a per-exchange transport.
 */
#include "lumo/client.h"

#include <cctype>
#include <mutex>

#include "lumo/compress.h"
#include "lumo/endpoint.h"
#include "lumo/record_codec.h"
#include "mirel/base/json_reader.h"
#include "mirel/base/signal.h"

namespace lumo {

using namespace std::chrono;

namespace {

const char* kApiVersion = "0.6.0";

std::string hostOf(const std::string& baseURL) {
    const size_t start = baseURL.find("://");
    return start == std::string::npos ? baseURL : baseURL.substr(start + 3);
}

// The request host as the service's URL may hold it; anything else (a path, a
// user part, white space) would change where the request goes.
bool validURLHost(const std::string& host) {
    // An empty host is rejected. Allowed characters are letters, digits, '.', '-', '_', ':' for a
    // port and brackets for IPv6.
    if (host.empty())
        return false;
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' ||
              c == ']')) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// The process's shared client: idle connections and TLS sessions kept for later
// exchanges.
std::shared_ptr<const mirel::http::Transport> sharedTransport() {
    // A function-local static, created once on first call and shared by every project that convert
    // builds.
    static const auto transport = std::make_shared<const mirel::http::Transport>(
        mirel::http::Transport::Connections::PooledWithTlsSessions);
    return transport;
}

}  // namespace

void LogProject::parseEndpoint() {
    // Derives baseURL and proxy from Endpoint, Name and UsingHTTP. It must run after those fields
    // and httpClient are set, because a proxy replaces httpClient.
    const EndpointInfo info = lumo::parseEndpoint(Endpoint, Name, UsingHTTP);
    baseURL = info.baseURL;
    proxy = info.proxy;
    // An IPv4 endpoint talks through its own client (and so its own connections).
    if (!proxy.empty())
        httpClient = std::make_shared<const mirel::http::Transport>(
            mirel::http::Transport::Connections::PerExchange);
}

std::shared_ptr<LogProject> Client::convert(const std::string& project) const {
    // The shared lock keeps the fields copied below, credentials included, from changing mid-copy
    // while another thread holds accessKeyLock_ exclusively.
    std::shared_lock lock(accessKeyLock_);
    auto p = std::make_shared<LogProject>();
    p->Name = project;
    p->Endpoint = Endpoint;
    p->AccessKeyID = AccessKeyID;
    p->AccessKeySecret = AccessKeySecret;
    p->settings = settings;
    // The shared transport is assigned before parseEndpoint, so a proxied endpoint can replace it.
    p->httpClient = sharedTransport();
    p->retryTimeout = settings.retryBudget;
    p->requestTimeout = settings.httpTimeout;
    p->cancel = cancel;
    p->parseEndpoint();
    p->SecurityToken = SecurityToken;
    p->UserAgent = UserAgent;
    // Client-level timeouts override the settings values only when non-zero. A zero timeout keeps
    // the settings value.
    if (RequestTimeOut.count() != 0)
        p->requestTimeout = RequestTimeOut;
    if (RetryTimeOut.count() != 0)
        p->retryTimeout = RetryTimeOut;
    return p;
}

LogStore Client::convertLogstore(const std::string& project, const std::string& logstore) const {
    LogStore store;
    store.Name = logstore;
    store.project = convert(project);
    store.putLogCompressType = 0;
    return store;
}

std::optional<Error> Client::GetLogStore(const std::string& project, const std::string& logstore,
                                         LogStore* store) const {
    LogStore result;
    auto handle = convert(project);
    // store is written only on success, so a failed call leaves the caller's LogStore unchanged.
    if (auto error = handle->GetLogStore(logstore, result))
        return error;
    if (store)
        *store = std::move(result);
    return std::nullopt;
}

std::optional<Error> Client::PutLogs(const std::string& project, const std::string& logstore,
                                     const LogGroup& group) const {
    return convertLogstore(project, logstore).PutLogs(group);
}

bool decodeLogStore(const std::string& body, LogStore& store) {
    // Parses without exceptions: malformed text gives a discarded value, which is rejected below.
    nlohmann::json root = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object())
        return false;
    // Fields are decoded into a local and moved out only when the reader reports ok, so a wrongly
    // typed field leaves store unchanged.
    LogStore s;
    mirel::JsonObjectReader r(root);
    r.get("logstoreName", s.Name);
    r.get("ttl", s.TTL);
    r.get("shardCount", s.ShardCount);
    r.get("enable_tracking", s.WebTracking);
    r.get("autoSplit", s.AutoSplit);
    r.get("maxSplitShard", s.MaxSplitShard);
    r.get("appendMeta", s.AppendMeta);
    r.get("createTime", s.CreateTime);
    r.get("lastModifyTime", s.LastModifyTime);
    if (!r.ok())
        return false;
    store = std::move(s);
    return true;
}

std::optional<Error> LogProject::GetLogStore(const std::string& name, LogStore& store) const {
    HeaderMap headers{{"x-log-bodyrawsize", "0"}};
    mirel::http::Response reply;
    if (auto error = request("GET", "/logstores/" + name, headers, std::nullopt, reply)) {
        return NewClientError(*error);
    }
    // A description that does not decode leaves the fields zero.
    decodeLogStore(reply.body, store);
    store.Name = name;
    // The store holds its own copy of this project, independent of the handle that convert
    // returned.
    store.project = std::make_shared<LogProject>(*this);
    return std::nullopt;
}

std::optional<Error> LogStore::PutLogs(const LogGroup& group) const {
    // An empty group sends nothing and counts as success.
    if (group.logs_size() == 0)
        return std::nullopt;
    std::string encoded;
    std::string error;
    if (!encodeMessage(group, encoded, error))
        return NewClientError(error);
    std::string body;
    if (!compressBlock(encoded, body, error))
        return NewClientError(error);

    HeaderMap headers{
        {"x-log-compresstype", "lz4"},
        {"Content-Type", "application/x-protobuf"},
        {"x-log-bodyrawsize", std::to_string(encoded.size())},
    };
    mirel::http::Response reply;
    if (auto failure = project->request("POST", "/logstores/" + Name, headers, body, reply)) {
        return NewClientError(*failure);
    }
    return std::nullopt;
}

RetryResult LogProject::request(const std::string& method, const std::string& path,
                                HeaderMap& headers, const std::optional<std::string>& body,
                                mirel::http::Response& reply) const {
    // The deadline covers every attempt and backoff wait. Each single attempt is also bounded by
    // requestTimeout.
    const auto deadline = steady_clock::now() + retryTimeout;
    ExponentialBackoff backoff(settings.backoff);
    RetryResult last;
    mirel::http::Response lastReply;
    const ConditionOperation operation = [&]() -> std::pair<bool, RetryResult> {
        // The reply is cleared before each attempt, so an earlier attempt's data never reaches the
        // caller.
        lastReply = mirel::http::Response{};
        last = realRequest(method, path, headers, body, lastReply);
        // GET counts as a read and any other method as a write. Each kind has its own check
        // deciding whether to retry.
        return method == "GET" ? retryReadErrorCheck(last) : retryWriteErrorCheck(last);
    };
    RetryResult result = RetryWithCondition(deadline, backoff, operation, cancel);
    // When RetryWithCondition itself reports an error, that error is returned in place of the last
    // attempt's result.
    if (result)
        return result;
    if (!last)
        reply = std::move(lastReply);
    return last;
}

RetryResult LogProject::realRequest(const std::string& method, const std::string& path,
                                    HeaderMap& headers, const std::optional<std::string>& body,
                                    mirel::http::Response& reply) const {
    // headers is one map changed in place, so each retry rewrites Date, Content-MD5 and
    // Authorization on the same map.
    if (headers.find("x-log-bodyrawsize") == headers.end()) {
        return RequestError::fromService(NewClientError("Can't find 'x-log-bodyrawsize' header"));
    }
    // Date is renewed on every attempt, so a retried request is signed with a fresh time.
    headers["Date"] = nowRFC1123();
    headers["x-log-apiversion"] = kApiVersion;
    headers["x-log-signaturemethod"] = "hmac-sha1";
    headers["User-Agent"] = UserAgent.empty() ? kDefaultUserAgent : UserAgent;
    if (!SecurityToken.empty())
        headers["x-xevu-security-token"] = SecurityToken;
    if (body) {
        headers["Content-MD5"] = md5UpperHex(*body);
        if (headers.find("Content-Type") == headers.end()) {
            return RequestError::fromService(NewClientError("Can't find 'Content-Type' header"));
        }
    }
    // The signature covers the headers as they stand here. Authorization is added after signing.
    const SignResult signed_ = signature(AccessKeySecret, method, path, headers);
    if (!signed_.error.empty())
        return RequestError::fromService(NewClientError(signed_.error));
    headers["Authorization"] = "LUMO " + AccessKeyID + ":" + signed_.signature;

    const std::string host = hostOf(baseURL);
    // The host is checked only after signing, so an invalid host still fails before anything is
    // sent.
    if (!validURLHost(host)) {
        return RequestError::fromService(
            NewClientError("parse \"" + baseURL + path + "\": invalid host \"" + host + "\""));
    }
    mirel::http::Request http;
    http.method = method;
    http.url = baseURL + path;
    for (const auto& [name, value] : headers)
        http.headers.emplace_back(canonicalHeaderName(name), value);
    // A GET never sends its body, even though Content-MD5 was computed for it.
    if (body && method != "GET")
        http.body = *body;
    if (!proxy.empty())
        http.proxy = proxy;
    http.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(requestTimeout);
    http.connectTimeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(settings.connectTimeout);
    if (cancel)
        http.cancelled = [signal = cancel] { return signal->closed(); };

    mirel::http::Result result = httpClient->exchange(http);
    if (auto* failure = std::get_if<mirel::http::Failure>(&result)) {
        // A cancelled exchange is reported as "context canceled", and any other failure with the
        // transport's own text.
        return RequestError::transport(failure->cancelled ? std::string("context canceled")
                                                          : std::move(failure->text));
    }
    auto& response = std::get<mirel::http::Response>(result);
    // Only status 200 counts as success. Every other status becomes an error below.
    if (response.status == 200) {
        reply = std::move(response);
        return std::nullopt;
    }

    const auto status = static_cast<std::int32_t>(response.status);
    const auto badResponse = [&](std::string text) {
        BadResponseError bad;
        bad.RespBody = std::move(text);
        for (const auto& [name, value] : response.headers) {
            bad.RespHeader[canonicalHeaderName(name)].push_back(value);
        }
        bad.HTTPCode = response.status;
        return RequestError::fromBadResponse(std::move(bad));
    };
    // When reading the body failed, the read error's text becomes RespBody.
    if (!response.bodyError.empty())
        return badResponse(response.bodyError);
    auto error = parseErrorBody(response.body, status);
    // An error body that does not parse becomes a bad-response error carrying the raw body.
    if (!error)
        return badResponse(response.body);
    error->RequestID.clear();
    // Names are canonicalized before comparing, so any case of the request-id header matches, and
    // the first match wins.
    for (const auto& [name, value] : response.headers) {
        if (canonicalHeaderName(name) == "X-Log-Requestid") {
            error->RequestID = value;
            break;
        }
    }
    return RequestError::fromService(std::move(*error));
}

}  // namespace lumo
