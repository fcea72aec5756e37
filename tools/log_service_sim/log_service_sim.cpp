/*
 * Simulates the log service's write endpoint. The HTTP server hands every request to handle, which
 * records a LogServiceAttempt and runs a fixed sequence of checks on host, path, method, date,
 * headers, security token and HMAC-SHA1 signature; for POST it also checks Content-MD5, the LZ4
 * decompression and the record-group parse. A refused request gets a JSON error body. An accepted
 * one gets the next scripted reply if any, otherwise a store description for GET or an empty 200
 * for POST. Attempts, stored groups, script and delay share one mutex, and the accessors return
 * copies.
 */
#include "tools/log_service_sim/log_service_sim.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <optional>

#include <lz4.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "mirel/base/json_writer.h"

namespace mirel::sim {
namespace {

// Two uppercase hex digits per byte, high nibble first: byte 0x3A becomes "3A".
std::string hexUpper(const unsigned char* data, unsigned int len) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// MD5 gives 16 bytes, so 32 uppercase hex characters, the form compared with Content-MD5.
std::string md5Hex(const std::string& body) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(body.data(), body.size(), d, &n, EVP_md5(), nullptr);
    return hexUpper(d, n);
}

std::string base64HmacSha1(const std::string& key, const std::string& text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &n);
    // Base64 length for n bytes. SHA-1 gives 20, so 4 * ((20 + 2) / 3) = 28 characters, ending in
    // one '=' of padding.
    std::string out(4 * ((n + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(n));
    return out;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" -> seconds since the epoch; -1 when malformed.
long long parseRfc1123(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // The exact length 29 also refuses forms strptime accepts loosely, such as a one-digit day;
    // timegm reads the fields as UTC.
    if (!end || *end != '\0' || text.size() != 29)
        return -1;
    return static_cast<long long>(timegm(&tm));
}

// The string the client must have signed, rebuilt from what arrived.
std::string expectedStringToSign(const HttpRequest& r, const std::string& path) {
    // Only x-log- and x-xevu- headers are signed, and the map orders them by name.
    std::map<std::string, std::string> signedHeaders;
    for (const auto& [name, value] : r.headers) {
        if (name.rfind("x-log-", 0) == 0 || name.rfind("x-xevu-", 0) == 0)
            signedHeaders[name] = value;
    }
    // Each of the three headers adds a line even when absent. Example for a GET:
    // "GET\n\n\n<date>\n", then "name:value" lines joined by newlines, then a newline and the
    // path, such as "/logstores/sim-store".
    std::string text = r.method + "\n" + r.header("content-md5") + "\n" + r.header("content-type") +
                       "\n" + r.header("date") + "\n";
    bool first = true;
    for (const auto& [k, v] : signedHeaders) {
        if (!first)
            text += "\n";
        first = false;
        text += k + ":" + v;
    }
    return text + "\n" + path;
}

// Every refusal carries a JSON content type and the errorCode/errorMessage body.
HttpReply errorReply(int status, const std::string& code, const std::string& message) {
    HttpReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = serviceErrorBody(code, message);
    return reply;
}

}  // namespace

std::string serviceErrorBody(const std::string& code, const std::string& message) {
    JsonWriter w;
    w.beginObject().key("errorCode").value(code).key("errorMessage").value(message).endObject();
    return w.take();
}

// config_ is declared before server_, so it is set by the time the server's handler, which
// captures this, can first run.
LogServiceSim::LogServiceSim(LogServiceConfig config)
    : config_(std::move(config)), server_([this](const HttpRequest& r) { return handle(r); }) {}

LogServiceSim::~LogServiceSim() {
    stop();
}

// The server's start always takes an error pointer, so a local string receives the message when
// the caller passes none.
bool LogServiceSim::start(std::uint16_t port, std::string* error) {
    std::string ignored;
    return server_.start(port, error ? error : &ignored);
}
void LogServiceSim::stop() {
    server_.stop();
}

std::string LogServiceSim::endpoint() const {
    return "127.0.0.1:" + std::to_string(port());
}

// Appends after any replies still queued, keeping their order.
void LogServiceSim::script(std::vector<ScriptedReply> replies) {
    std::lock_guard lock(mutex_);
    for (auto& r : replies) script_.push_back(std::move(r));
}

void LogServiceSim::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

std::vector<LogServiceAttempt> LogServiceSim::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

std::vector<std::string> LogServiceSim::rawGroups() const {
    std::lock_guard lock(mutex_);
    return raw_;
}

std::vector<lumo::LogGroup> LogServiceSim::groups() const {
    std::lock_guard lock(mutex_);
    return groups_;
}

HttpReply LogServiceSim::handle(const HttpRequest& r) {
    LogServiceAttempt attempt;
    attempt.at = std::chrono::steady_clock::now();
    attempt.method = r.method;
    attempt.target = r.target;
    const auto get = [&](const char* lowerName) { return r.header(lowerName); };
    attempt.date = get("date");
    attempt.authorization = get("authorization");
    attempt.contentMd5 = get("content-md5");
    attempt.userAgent = get("user-agent");

    std::string path = r.target;
    attempt.host = get("host");
    if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) {
        attempt.proxied = true;
        const size_t hostStart = path.find("://") + 3;
        const size_t slash = path.find('/', hostStart);
        attempt.host = path.substr(
            hostStart, slash == std::string::npos ? std::string::npos : slash - hostStart);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }

    std::string rawGroup;
    lumo::LogGroup group;
    // Returns the first refusal in this order, or nullopt; an accepted POST also fills rawGroup
    // and group, which are captured by reference.
    const auto check = [&]() -> std::optional<HttpReply> {
        // An empty project turns the host check off; otherwise the host must start with the
        // project name and a dot.
        if (!config_.project.empty() && attempt.host.rfind(config_.project + ".", 0) != 0) {
            return errorReply(404, "ProjectNotExist", "project does not exist: " + attempt.host);
        }
        if (path != "/logstores/" + config_.logStore) {
            return errorReply(404, "LogStoreNotExist", "logstore does not exist: " + path);
        }
        if (r.method != "GET" && r.method != "POST") {
            return errorReply(405, "MethodNotAllowed", "method not allowed");
        }
        const long long date = parseRfc1123(attempt.date);
        const long long now = static_cast<long long>(std::time(nullptr));
        if (date < 0)
            return errorReply(400, "InvalidDate", "bad Date header");
        // Allows 900 seconds of clock difference either way.
        if (date > now + 900 || date < now - 900) {
            return errorReply(400, "RequestTimeTooSkewed", "Date too far from now");
        }
        if (get("x-log-apiversion") != "0.6.0") {
            return errorReply(400, "InvalidAPIVersion", "x-log-apiversion");
        }
        if (get("x-log-signaturemethod") != "hmac-sha1") {
            return errorReply(400, "InvalidSignatureMethod", "x-log-signaturemethod");
        }
        if (attempt.userAgent.empty())
            return errorReply(400, "MissingUserAgent", "User-Agent");
        // At most nine digits keeps the value below 10^9, so std::stoi below cannot overflow an
        // int.
        const std::string rawSize = r.header("x-log-bodyrawsize");
        if (rawSize.empty() || !std::all_of(rawSize.begin(), rawSize.end(), ::isdigit) ||
            rawSize.size() > 9) {
            return errorReply(400, "MissingBodyRawSize", "x-log-bodyrawsize");
        }
        // Must equal the configured token exactly, so with none configured the header must read as
        // empty.
        if (get("x-xevu-security-token") != config_.securityToken) {
            return errorReply(401, "InvalidSecurityToken", "security token");
        }
        const std::string prefix = "LUMO " + config_.accessKeyId + ":";
        if (attempt.authorization.rfind(prefix, 0) != 0) {
            return errorReply(401, "Unauthorized", "unknown access key id");
        }
        const std::string expected =
            base64HmacSha1(config_.accessKeySecret, expectedStringToSign(r, path));
        // The text after "LUMO <key id>:" must equal the base64 HMAC-SHA1, keyed by the secret, of
        // the rebuilt string to sign.
        if (attempt.authorization.substr(prefix.size()) != expected) {
            return errorReply(401, "SignatureNotMatch", "signature does not match");
        }
        if (r.method == "GET") {
            // A GET must have no body and must declare raw size "0".
            if (!r.body.empty() || rawSize != "0") {
                return errorReply(400, "InvalidBody", "GET with a body");
            }
            return std::nullopt;
        }
        if (get("content-type") != "application/x-protobuf") {
            return errorReply(400, "InvalidContentType", "Content-Type");
        }
        if (get("x-log-compresstype") != "lz4") {
            return errorReply(400, "InvalidCompressType", "x-log-compresstype");
        }
        if (attempt.contentMd5 != md5Hex(r.body)) {
            return errorReply(400, "InvalidContentMD5", "Content-MD5 does not match the body");
        }
        // The buffer is sized to the declared raw size, and decompression must fill it exactly; a
        // shorter result or a negative error result is refused.
        const int raw = std::stoi(rawSize);
        rawGroup.assign(static_cast<size_t>(raw), '\0');
        const int got = LZ4_decompress_safe(r.body.data(), rawGroup.data(),
                                            static_cast<int>(r.body.size()), raw);
        if (got != raw)
            return errorReply(400, "PostBodyInvalid", "lz4 body does not give the raw size");
        if (!group.ParseFromString(rawGroup)) {
            return errorReply(400, "PostBodyInvalid", "body is not a record group");
        }
        return std::nullopt;
    };

    HttpReply reply;
    // The checks run outside the lock; only the shared-state updates below are serialised.
    std::optional<HttpReply> refused = check();
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        delay = delay_;
        if (refused) {
            reply = *refused;
            // A refusal's verdict is its JSON error body.
            attempt.verdict = refused->body;
        } else {
            attempt.verdict = "ok";
            // Scripted replies are taken only by accepted requests, GET or POST, in queue order.
            if (!script_.empty()) {
                const ScriptedReply s = script_.front();
                script_.pop_front();
                reply.status = s.status;
                reply.headers = s.headers;
                reply.body = s.body;
            } else if (r.method == "GET") {
                // With no script, a GET gets a fixed store description naming the configured
                // store.
                JsonWriter w;
                w.beginObject()
                    .key("logstoreName")
                    .value(config_.logStore)
                    .key("ttl")
                    .value(std::int64_t{30})
                    .key("shardCount")
                    .value(std::int64_t{2})
                    .key("enable_tracking")
                    .value(false)
                    .key("autoSplit")
                    .value(true)
                    .key("maxSplitShard")
                    .value(std::int64_t{64})
                    .key("appendMeta")
                    .value(false)
                    .key("createTime")
                    .value(std::uint32_t{1600000000})
                    .endObject();
                reply.headers = {{"Content-Type", "application/json"}};
                reply.body = w.take();
            }
            // Groups are stored for every POST answered 200, including a scripted 200; other
            // scripted statuses drop the group. An unscripted POST keeps the default 200 and empty
            // body.
            if (reply.status == 200 && r.method == "POST") {
                raw_.push_back(rawGroup);
                groups_.push_back(group);
            }
        }
        // The request id counts attempts recorded before this one, refused ones included, so the
        // first request gets "sim-0".
        reply.headers.emplace_back("x-log-requestid", "sim-" + std::to_string(attempts_.size()));
        attempt.status = reply.status;
        attempts_.push_back(attempt);
    }
    // The delay is read under the lock but carried out by the server, and it applies to refused
    // replies too.
    if (delay.count() > 0) {
        reply.action = HttpReply::Action::Delay;
        reply.wait = delay;
    }
    return reply;
}

}  // namespace mirel::sim
