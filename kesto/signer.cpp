/*
 * Builds the request signature in three steps: the canonical sub-resource from the signed query
 * parameters, the string to sign from the method, selected headers and that resource, and its
 * base64 HMAC-SHA1 wrapped into the Authorization value. The sub-resource from getSubResource
 * feeds the URL maker's canonical resource, which getSignedStr then signs. The result goes to
 * authorizationValue. "x-kesto-" header names are lower-cased and sorted, so the text does not
 * depend on the order in which the headers were added.
 */
#include "kesto/signer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

#include "kesto/config.h"
#include "mirel/base/digest.h"

namespace kesto {
namespace {

// Only query parameters named here enter the canonical resource. Others are still sent in the URL
// but are not signed. Matching is exact and case-sensitive.
constexpr std::array<std::string_view, 59> kSignedParams = {"acl",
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
                                                            "comp",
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

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Keys and values of the "x-kesto-" headers, sorted by key.
struct headerSorter {
    // Keys and Vals are parallel: index i in each belongs to the same header, and Swap moves both
    // so the pairing holds.
    std::vector<std::string> Keys;
    std::vector<std::string> Vals;
    size_t Len() const { return Vals.size(); }
    bool Less(size_t i, size_t j) const { return Keys[i] < Keys[j]; }
    void Swap(size_t i, size_t j) {
        std::swap(Keys[i], Keys[j]);
        std::swap(Vals[i], Vals[j]);
    }
    void Sort() {
        // Insertion sort through Less/Swap: a handful of headers per request.
        for (size_t i = 1; i < Len(); ++i) {
            // Moves element i left while it is smaller than its neighbour. Equal keys are never
            // swapped, so two headers that differ only in case keep the order headers.all() gave
            // them. Example: ["x-kesto-meta-b", "x-kesto-acl"] is swapped once.
            for (size_t j = i; j > 0 && Less(j, j - 1); --j) Swap(j, j - 1);
        }
    }
};

// The string to sign as a log may show it: the token line masked, line feeds as "\n".
std::string loggableSignStr(const std::string& text) {
    std::string out;
    size_t start = 0;
    // Walks line by line. A literal backslash-n is written between lines only. Because of the <=
    // test, a trailing line feed yields one empty last line: "a\nb" is logged as a, backslash-n, b
    // on one line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // rfind with position 0 is a prefix test. The whole line is replaced, so the token value
        // never reaches the log.
        if (line.rfind("x-kesto-security-token:", 0) == 0)
            line = "x-kesto-security-token:********";
        out += line;
        if (last)
            break;
        out += "\\n";
        start = end + 1;
    }
    return out;
}

}  // namespace

bool isParamSign(const std::string& name) {
    return std::find(kSignedParams.begin(), kSignedParams.end(), name) != kSignedParams.end();
}

std::string getSubResource(const Params& params) {
    std::string text;
    for (const auto& [name, value] : params) {  // already sorted by byte value
        if (!isParamSign(name))
            continue;
        if (!text.empty())
            text.push_back('&');
        text += name;
        // A flag parameter is written as its bare name. For example, {"acl": no value, "uploadId":
        // "7"} gives "acl&uploadId=7". Values are not escaped.
        if (value)
            text += "=" + *value;
    }
    return text;
}

std::string stringToSign(const std::string& method, const Headers& headers,
                         const std::string& resource) {
    headerSorter sorter;
    for (const auto& [name, values] : headers.all()) {
        const std::string key = lower(name);
        // The prefix test runs after lower-casing, so "X-Kesto-Meta" counts. Only the first value
        // of a repeated header is signed.
        if (key.rfind("x-kesto-", 0) != 0 || values.empty())
            continue;
        sorter.Keys.push_back(key);
        sorter.Vals.push_back(values.front());
    }
    sorter.Sort();
    // Each of the three standard headers is always followed by a line feed, so an absent header
    // still keeps its line and the positions stay fixed.
    std::string text = method + "\n" + headers.get("Content-MD5") + "\n" +
                       headers.get("Content-Type") + "\n" + headers.get("Date") + "\n";
    // Example: method "PUT", empty Content-MD5, Content-Type "text/plain", Date D and header
    // X-Kesto-Meta-A: 1 give "PUT\n\ntext/plain\nD\nx-kesto-meta-a:1\n" followed by the resource.
    for (size_t i = 0; i < sorter.Len(); ++i) text += sorter.Keys[i] + ":" + sorter.Vals[i] + "\n";
    return text + resource;
}

std::string getSignedStr(const Config& config, const void* requestId, const std::string& method,
                         const Headers& headers, const std::string& resource,
                         const std::string& secret) {
    const std::string signStr = stringToSign(method, headers, resource);
    // The masked copy is built only at level 4 or above.
    if (config.LogLevel >= 4) {
        config.WriteLog(4, "[Req:%p]signStr:%s\n", requestId, loggableSignStr(signStr).c_str());
    }
    // The secret is the HMAC key and the string to sign is the message. The raw digest is
    // base64-encoded, not hex.
    return mirel::base64Text(mirel::hmacSha1(secret, signStr));
}

std::string authorizationValue(const std::string& accessKeyID, const std::string& signature) {
    return "KESTO " + accessKeyID + ":" + signature;
}

}  // namespace kesto
