/*
 * Implements the in-memory object store behind an HttpServer. Every request goes through handle.
 * handle records the request and takes the bucket and key from the Host header and the path. It
 * then recomputes an HMAC-SHA1 signature over the canonical string and applies the first matching
 * scripted fault. After that it serves PUT, append POST, bucket listing GET or object GET.
 * Buckets, fault rules, recorded requests, the hook and the request counter all sit behind one
 * mutex, and handle holds it for the whole answer once the hook has run. Until start has made a
 * server, port() reports 0.
 */
#include "tools/object_store_sim/object_store_sim.h"

#include <arpa/inet.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <set>

namespace mirel::sim {
namespace {

// Query names that belong to the canonical resource.
const std::set<std::string>& signedParams() {
    // Built once on first call and used only for membership tests; the canonical order comes from
    // the sorted query map in handle.
    static const std::set<std::string> names = {"acl",
                                                "uploads",
                                                "location",
                                                "cors",
                                                "logging",
                                                "website",
                                                "referer",
                                                "lifecycle",
                                                "delete",
                                                "append",
                                                "tagging",
                                                "objectMeta",
                                                "uploadId",
                                                "partNumber",
                                                "security-token",
                                                "position",
                                                "img",
                                                "style",
                                                "styleName",
                                                "replication",
                                                "replicationProgress",
                                                "replicationLocation",
                                                "cname",
                                                "bucketInfo",
                                                "comp",
                                                "qos",
                                                "live",
                                                "status",
                                                "vod",
                                                "startTime",
                                                "endTime",
                                                "symlink",
                                                "x-kesto-process",
                                                "response-content-type",
                                                "x-kesto-traffic-limit",
                                                "response-content-language",
                                                "response-expires",
                                                "response-cache-control",
                                                "response-content-disposition",
                                                "response-content-encoding",
                                                "udf",
                                                "udfName",
                                                "udfImage",
                                                "udfId",
                                                "udfImageDesc",
                                                "udfApplication",
                                                "udfApplicationLog",
                                                "restore",
                                                "callback",
                                                "callback-var",
                                                "qosInfo",
                                                "policy",
                                                "stat",
                                                "encryption",
                                                "versions",
                                                "versioning",
                                                "versionId",
                                                "requestPayment"};
    return names;
}

// Value of one hex digit, 0 to 15, or -1 for any other character.
int hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A '%' is decoded only when two hex digits follow it, otherwise it is kept literally: "a%2Fb"
// gives "a/b", "100%" stays "100%". '+' turns into a blank only when plusIsBlank is set, which
// handle does for query parts but not for the key.
std::string percentDecode(const std::string& text, bool plusIsBlank) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else if (plusIsBlank && text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Unreserved ASCII is kept, a blank becomes '+', and every other byte becomes uppercase %XX; "a
// b/c" gives "a+b%2Fc".
std::string urlEncode(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Escapes only these four characters; an apostrophe passes through unchanged.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL, so the buffer gets one
// extra byte and is then cut to the returned length: a 20-byte SHA-1 MAC needs 28 characters plus
// the NUL.
std::string base64(const unsigned char* bytes, size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes,
                                  static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

// CRC-64 from liblzma, seeded with 0; handle uses it both for the CRC header and for ETags.
std::uint64_t crcOf(const std::string& bytes) {
    return lzma_crc64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
}

// Only the message is XML-escaped; code and requestId go into the body as given.
HttpReply errorReply(int status, const std::string& reason, const std::string& code,
                     const std::string& message, const std::string& requestId) {
    HttpReply reply;
    reply.status = status;
    reply.reason = reason;
    reply.headers = {{"X-Kesto-Request-Id", requestId}, {"Content-Type", "application/xml"}};
    reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code +
                 "</Code><Message>" + xmlEscape(message) + "</Message><RequestId>" + requestId +
                 "</RequestId><HostId>sim.kesto.test</HostId></Error>";
    return reply;
}

// True when host parses as an IPv4 or IPv6 literal; 16 bytes is large enough for either form.
bool isIp(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

// A header that is absent contributes an empty line, so a bare GET starts "GET\n\n\n\n". Names
// must already be lower case. The x-kesto- headers follow in map order, sorted by name, one
// "name:value\n" each with values untouched, and the canonical resource comes last.
std::string simStringToSign(const std::string& method,
                            const std::map<std::string, std::string>& lowerHeaders,
                            const std::string& resource) {
    auto get = [&](const char* name) {
        const auto it = lowerHeaders.find(name);
        return it == lowerHeaders.end() ? std::string() : it->second;
    };
    std::string text =
        method + "\n" + get("content-md5") + "\n" + get("content-type") + "\n" + get("date") + "\n";
    for (const auto& [name, value] : lowerHeaders) {  // sorted by name
        if (name.rfind("x-kesto-", 0) == 0)
            text += name + ":" + value + "\n";
    }
    return text + resource;
}

ObjectStoreSim::ObjectStoreSim(ObjectStoreSimOptions options) : options_(std::move(options)) {
    // operator[] creates an empty object map per configured bucket; a repeated name collapses into
    // one bucket.
    for (const auto& bucket : options_.buckets) buckets_[bucket];
}

ObjectStoreSim::~ObjectStoreSim() {
    // Stopping here keeps the server's handler, which captures this, from running on a
    // half-destroyed simulator.
    stop();
}

bool ObjectStoreSim::start(std::string* error, std::uint16_t port) {
    // Each call builds a new server around handle, replacing any earlier one; failures come back
    // through error.
    server_ = std::make_unique<HttpServer>(
        [this](const HttpRequest& request) { return handle(request); });
    return server_->start(port, error);
}

void ObjectStoreSim::stop() {
    if (server_)
        server_->stop();
}

std::uint16_t ObjectStoreSim::port() const {
    // 0 until start has created a server.
    return server_ ? server_->port() : 0;
}

std::string ObjectStoreSim::ipEndpoint() const {
    // Always the loopback address, whatever serviceHost is.
    return "127.0.0.1:" + std::to_string(port());
}

std::string ObjectStoreSim::domainEndpoint() const {
    return "http://" + options_.serviceHost + ":" + std::to_string(port());
}

std::vector<std::string> ObjectStoreSim::resolvePins(
    const std::vector<std::string>& buckets) const {
    const std::string tail = ":" + std::to_string(port()) + ":127.0.0.1";
    std::vector<std::string> pins = {options_.serviceHost + tail};
    for (const auto& bucket : buckets) pins.push_back(bucket + "." + options_.serviceHost + tail);
    return pins;
}

void ObjectStoreSim::setFault(StoreFault fault, int count, const std::string& method) {
    std::lock_guard lock(mutex_);
    // Rules are kept in insertion order, and handle uses the first one still eligible, so an
    // earlier rule shadows later ones until it is spent. A count of -1 is never decremented; a
    // count of 0 never fires.
    faults_.push_back({fault, count, method});
}

void ObjectStoreSim::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void ObjectStoreSim::setRedirectTarget(const std::string& url) {
    std::lock_guard lock(mutex_);
    redirectTarget_ = url;
}

void ObjectStoreSim::setStall(std::chrono::milliseconds stall) {
    std::lock_guard lock(mutex_);
    stall_ = stall;
}

std::optional<StoredObject> ObjectStoreSim::object(const std::string& bucket,
                                                   const std::string& key) const {
    // Returns a copy taken under the lock; an unknown bucket or key gives nullopt.
    std::lock_guard lock(mutex_);
    const auto b = buckets_.find(bucket);
    if (b == buckets_.end())
        return std::nullopt;
    const auto o = b->second.find(key);
    if (o == b->second.end())
        return std::nullopt;
    return o->second;
}

void ObjectStoreSim::putObject(const std::string& bucket, const std::string& key,
                               const std::string& bytes, bool appendable) {
    std::lock_guard lock(mutex_);
    // operator[] creates the bucket when missing, so this can add a bucket that is not in options;
    // the content type is always octet-stream.
    buckets_[bucket][key] = StoredObject{bytes, "application/octet-stream", appendable};
}

std::vector<RecordedRequest> ObjectStoreSim::requests() const {
    std::lock_guard lock(mutex_);
    // A copy, so callers can read it while requests keep arriving.
    return requests_;
}

void ObjectStoreSim::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void ObjectStoreSim::setOnRequest(std::function<void(const HttpRequest&)> hook) {
    std::lock_guard lock(mutex_);
    onRequest_ = std::move(hook);
}

HttpReply ObjectStoreSim::handle(const HttpRequest& request) {
    std::function<void(const HttpRequest&)> hook;
    {
        std::lock_guard lock(mutex_);
        // The hook is copied under the lock and then called with the lock released.
        hook = onRequest_;
    }
    if (hook)
        hook(request);
    // From here to the end the lock is held, so the rest of handle runs for one request at a time.
    std::lock_guard lock(mutex_);
    // Ids run SIM1, SIM2 and so on; clearRequests does not reset the counter.
    const std::string requestId = "SIM" + std::to_string(++requestCounter_);
    RecordedRequest record;
    record.method = request.method;
    record.target = request.target;
    record.headers = request.headers;
    record.bodySize = request.body.size();
    std::string host = request.header("host");
    // Drops the port after the last colon unless the host contains ']': "b.svc:9000" becomes
    // "b.svc", but "[::1]:9000" stays whole, fails isIp and leaves the bucket empty, which ends in
    // NoSuchBucket.
    if (const auto colon = host.rfind(':');
        colon != std::string::npos && host.find(']') == std::string::npos) {
        host.resize(colon);
    }
    record.host = host;

    // Addressing.
    const auto question = request.target.find('?');
    // substr with npos keeps the whole target when there is no query.
    const std::string rawPath = request.target.substr(0, question);
    const std::string rawQuery =
        question == std::string::npos ? std::string() : request.target.substr(question + 1);
    std::string bucket;
    std::string rawKey;
    const std::string suffix = "." + options_.serviceHost;
    // Virtual-hosted form. The host must be strictly longer than the suffix, so the bare suffix
    // never gives an empty bucket name, and the key is the path minus its leading slash. In path
    // style, "/b/dir/a.txt" gives bucket "b" and key "dir/a.txt", while "/b" gives an empty key.
    // Any other host leaves both empty.
    if (host.size() > suffix.size() &&
        host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
        bucket = host.substr(0, host.size() - suffix.size());
        rawKey = rawPath.size() > 1 ? rawPath.substr(1) : std::string();
    } else if (host == options_.serviceHost || isIp(host)) {
        const std::string rest = rawPath.size() > 1 ? rawPath.substr(1) : std::string();
        const auto slash = rest.find('/');
        bucket = rest.substr(0, slash);
        rawKey = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    }
    // The key is percent-decoded once and keeps '+' literally; the bucket is not decoded.
    const std::string key = percentDecode(rawKey, false);
    record.bucket = bucket;
    record.key = key;

    // A name without '=' maps to nullopt, so "?acl" and "?acl=" later sign as "acl" and "acl=".
    // For a repeated name the last value wins.
    std::map<std::string, std::optional<std::string>> query;
    for (size_t start = 0; start < rawQuery.size();) {
        auto end = rawQuery.find('&', start);
        if (end == std::string::npos)
            end = rawQuery.size();
        const std::string entry = rawQuery.substr(start, end - start);
        const auto eq = entry.find('=');
        if (eq == std::string::npos) {
            query[percentDecode(entry, true)] = std::nullopt;
        } else {
            query[percentDecode(entry.substr(0, eq), true)] =
                percentDecode(entry.substr(eq + 1), true);
        }
        start = end + 1;
    }

    // Signature, recomputed from what arrived.
    std::string subResource;
    // Signed names only, in sorted order, joined by '&' with decoded values:
    // "?uploadId=7&prefix=x&acl" yields "acl&uploadId=7".
    for (const auto& [name, value] : query) {
        if (!signedParams().count(name))
            continue;
        if (!subResource.empty())
            subResource += "&";
        subResource += name + (value ? "=" + *value : "");
    }
    // Without a bucket the resource is "/"; a bucket with an empty key gives "/b/" with a trailing
    // slash.
    std::string resource = bucket.empty() ? "/" : "/" + bucket + "/" + key;
    if (!subResource.empty())
        resource += "?" + subResource;
    const std::string authorization = request.header("authorization");
    bool signatureOk = false;
    // Expects "KESTO id:signature" and splits at the last colon, so an id may contain colons. An
    // unknown id or a malformed header leaves signatureOk false. The signature must equal the
    // base64 HMAC-SHA1, under that id's secret, of the string built from all headers as received.
    if (authorization.rfind("KESTO ", 0) == 0) {
        const std::string credential = authorization.substr(6);
        const auto colon = credential.rfind(':');
        if (colon != std::string::npos) {
            const auto secret = options_.keys.find(credential.substr(0, colon));
            if (secret != options_.keys.end()) {
                const std::string toSign =
                    simStringToSign(request.method, request.headers, resource);
                unsigned char mac[EVP_MAX_MD_SIZE];
                unsigned int macLength = 0;
                HMAC(EVP_sha1(), secret->second.data(), static_cast<int>(secret->second.size()),
                     reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac,
                     &macLength);
                signatureOk = base64(mac, macLength) == credential.substr(colon + 1);
            }
        }
    }
    record.signatureOk = signatureOk;
    // Recorded before faults and checks, so rejected requests also show up in requests().
    requests_.push_back(record);

    // Scripted faults.
    std::optional<StoreFault> fault;
    // The first rule with remaining not 0 and a matching method wins; an empty method matches any.
    for (auto& rule : faults_) {
        if (rule.remaining == 0 || (!rule.method.empty() && rule.method != request.method))
            continue;
        if (rule.remaining > 0)
            --rule.remaining;
        fault = rule.fault;
        break;
    }
    // These faults answer before the signature, token and bucket checks, so they fire even for
    // unsigned requests.
    if (fault) {
        HttpReply reply;
        reply.headers = {{"X-Kesto-Request-Id", requestId}};
        switch (*fault) {
            case StoreFault::NoContent204:
                reply.status = 204;
                reply.reason = "No Content";
                return reply;
            case StoreFault::NotModified304:
                reply.status = 304;
                reply.reason = "Not Modified";
                return reply;
            case StoreFault::Forbidden403NonXml:
                reply.status = 403;
                reply.reason = "Forbidden";
                reply.body = "<html><body>forbidden</body></html>";
                return reply;
            case StoreFault::NotFound404Empty:
                reply.status = 404;
                reply.reason = "Not Found";
                return reply;
            case StoreFault::Internal500:
                return errorReply(500, "Internal Server Error", "InternalError",
                                  "We encountered an internal error.", requestId);
            case StoreFault::Redirect:
                reply.status = 307;
                reply.reason = "Temporary Redirect";
                // Empty unless setRedirectTarget was called.
                reply.headers.emplace_back("Location", redirectTarget_);
                return reply;
            case StoreFault::Stall:
                reply.action = HttpReply::Action::Stall;
                // Waits stall_, 5000 ms unless setStall changed it.
                reply.wait = stall_;
                return reply;
            case StoreFault::ResetMidBody:
                reply = errorReply(500, "Internal Server Error", "InternalError", "cut short",
                                   requestId);
                reply.action = HttpReply::Action::ResetMidBody;
                return reply;
            default:
                break;  // CRC faults change a normal answer below
        }
    }

    // Checks run in this order: signature, then token, then bucket.
    if (!signatureOk) {
        return errorReply(
            403, "Forbidden", "SignatureDoesNotMatch",
            "The request signature we calculated does not match the signature you provided.",
            requestId);
    }
    // The token header must match exactly; an empty requiredToken turns the check off.
    if (!options_.requiredToken.empty() &&
        request.header("x-kesto-security-token") != options_.requiredToken) {
        return errorReply(403, "Forbidden", "InvalidSecurityToken",
                          "The security token is not valid.", requestId);
    }
    const auto bucketIt = buckets_.find(bucket);
    if (bucket.empty() || bucketIt == buckets_.end()) {
        return errorReply(404, "Not Found", "NoSuchBucket", "The specified bucket does not exist.",
                          requestId);
    }
    auto& objects = bucketIt->second;

    HttpReply reply;
    reply.headers = {{"X-Kesto-Request-Id", requestId}};
    // MissingCrc drops the header and WrongCrc reports the CRC plus one. For appends the CRC
    // covers the whole object, not only the new body.
    auto addCrc = [&](const std::string& bytes) {
        if (fault == StoreFault::MissingCrc)
            return;
        std::uint64_t crc = crcOf(bytes);
        if (fault == StoreFault::WrongCrc)
            crc += 1;
        reply.headers.emplace_back("X-Kesto-Hash-Crc64ecma", std::to_string(crc));
    };

    // Replaces any object under the key as non-appendable, with the request's Content-Type, empty
    // if absent. The ETag is always the true CRC, even under WrongCrc. A PUT with an empty key
    // falls through to 405.
    if (request.method == "PUT" && !key.empty()) {
        objects[key] = StoredObject{request.body, request.header("content-type"), false};
        addCrc(request.body);
        reply.headers.emplace_back("ETag", "\"" + std::to_string(crcOf(request.body)) + "\"");
        return reply;
    }
    if (request.method == "POST" && !key.empty() && query.count("append")) {
        // Only the presence of "append" matters. position must be a whole non-negative decimal, so
        // a missing position, "" or "12abc" gets 400.
        const auto position =
            query.count("position") && query["position"] ? query["position"].value() : "";
        char* end = nullptr;
        const long long asked = std::strtoll(position.c_str(), &end, 10);
        if (position.empty() || *end != '\0' || asked < 0) {
            return errorReply(400, "Bad Request", "InvalidArgument", "position is not valid",
                              requestId);
        }
        // A missing object counts as length 0, so the first append needs position 0. A
        // non-appendable object is refused before the position is compared. On a mismatch the
        // current length comes back: a 10-byte object appended at position 4 gets 409 with next
        // position 10.
        auto it = objects.find(key);
        const long long current =
            it == objects.end() ? 0 : static_cast<long long>(it->second.bytes.size());
        if (it != objects.end() && !it->second.appendable) {
            return errorReply(409, "Conflict", "ObjectNotAppendable",
                              "The object is not appendable.", requestId);
        }
        if (asked != current) {
            HttpReply conflict = errorReply(409, "Conflict", "PositionNotEqualToLength",
                                            "Position is not equal to file length", requestId);
            conflict.headers.emplace_back("X-Kesto-Next-Append-Position", std::to_string(current));
            return conflict;
        }
        // Created only after every check has passed; later appends keep the first request's
        // content type.
        if (it == objects.end()) {
            it = objects.emplace(key, StoredObject{"", request.header("content-type"), true}).first;
        }
        it->second.bytes += request.body;
        reply.headers.emplace_back("X-Kesto-Next-Append-Position",
                                   std::to_string(it->second.bytes.size()));
        addCrc(it->second.bytes);
        return reply;
    }
    if (request.method == "GET" && key.empty()) {
        // An absent or valueless prefix is "", which matches every key; encoding-type turns on
        // only for exactly "url".
        const std::string prefix = query.count("prefix") && query["prefix"] ? *query["prefix"] : "";
        const bool encode =
            query.count("encoding-type") && query["encoding-type"] == std::string("url");
        auto name = [&](const std::string& text) {
            // With encoding on, names are URL-encoded first and then XML-escaped; the prefix echo
            // gets the same treatment.
            return xmlEscape(encode ? urlEncode(text) : text);
        };
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>" +
                           bucket + "</Name><Prefix>" + name(prefix) +
                           "</Prefix><Marker></Marker><MaxKeys>" +
                           std::to_string(options_.maxKeys) + "</MaxKeys><Delimiter></Delimiter>";
        std::string contents;
        int listed = 0;
        bool truncated = false;
        // The map is sorted, so keys come out in ascending byte order. There is no marker, so this
        // is always the first page. With maxKeys 2 and three matching keys, two are listed and
        // truncated becomes true; truncated is set only when another matching key lies beyond the
        // page.
        for (const auto& [objectKey, stored] : objects) {
            if (objectKey.compare(0, prefix.size(), prefix) != 0)
                continue;
            if (listed == options_.maxKeys) {
                truncated = true;
                break;
            }
            ++listed;
            // Timestamp and owner are fixed; the ETag is the CRC of the stored bytes and Type
            // follows the appendable flag.
            contents +=
                "<Contents><Key>" + name(objectKey) +
                "</Key><LastModified>2024-03-07T01:05:02.000Z"
                "</LastModified><ETag>\"" +
                std::to_string(crcOf(stored.bytes)) + "\"</ETag><Type>" +
                (stored.appendable ? "Appendable" : "Normal") + "</Type><Size>" +
                std::to_string(stored.bytes.size()) +
                "</Size><StorageClass>Standard</StorageClass><Owner><ID>1</ID><DisplayName>1"
                "</DisplayName></Owner></Contents>";
        }
        body += std::string("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
        if (encode)
            body += "<EncodingType>url</EncodingType>";
        body += contents + "</ListBucketResult>";
        reply.headers.emplace_back("Content-Type", "application/xml");
        reply.body = std::move(body);
        return reply;
    }
    if (request.method == "GET") {
        // Answers with the stored bytes and the CRC header.
        const auto it = objects.find(key);
        if (it == objects.end()) {
            return errorReply(404, "Not Found", "NoSuchKey", "The specified key does not exist.",
                              requestId);
        }
        addCrc(it->second.bytes);
        reply.body = it->second.bytes;
        return reply;
    }
    // Anything else, such as HEAD, DELETE, a PUT without a key or a POST without append, ends
    // here.
    return errorReply(405, "Method Not Allowed", "MethodNotAllowed", "The method is not allowed.",
                      requestId);
}

}  // namespace mirel::sim
