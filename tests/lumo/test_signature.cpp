// Request signing: string to sign, canonical headers and resource, the HMAC
// against RFC 2202, and the date in GMT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "lumo/signature.h"

namespace {

// Returns the string to sign and fails the calling test if stringToSign reported an error.
std::string toSign(const std::string& method, const std::string& path, const lumo::HeaderMap& h) {
    std::string error;
    std::string text = lumo::stringToSign(method, path, h, error);
    EXPECT_EQ(error, "");
    return text;
}

TEST(Signature, HmacSha1MatchesRfc2202) {
    // RFC 2202 test cases 2 and 1, in Base64.
    EXPECT_EQ(lumo::hmacSha1Base64("Jefe", "what do ya want for nothing?"),
              "7/zfauXrL6LSdBbV8YTfnCWafHk=");
    EXPECT_EQ(lumo::hmacSha1Base64(std::string(20, '\x0b'), "Hi There"),
              "thcxhlUFcmTii8C2+zeMjvFGvgA=");
    EXPECT_EQ(lumo::md5UpperHex(""), "D41D8CD98F00B204E9800998ECF8427E");  // RFC 1321
}

TEST(Signature, PutLogsStringToSignHasTenLines) {
    const lumo::HeaderMap headers = {
        {"Content-MD5", "ABC"},
        {"Content-Type", "application/x-protobuf"},
        {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"x-log-apiversion", "0.6.0"},
        {"x-log-bodyrawsize", "42"},
        {"x-log-compresstype", "lz4"},
        {"x-log-signaturemethod", "hmac-sha1"},
        {"x-xevu-security-token", "tok"},
        {"User-Agent", "ua"},
    };
    // The ten lines: method, Content-MD5, Content-Type, Date, the five x-log- and x-xevu- headers
    // as name:value, then the resource; User-Agent stays out.
    EXPECT_EQ(toSign("POST", "/logstores/s", headers),
              "POST\nABC\napplication/x-protobuf\nSun, 06 Nov 1994 08:49:37 GMT\n"
              "x-log-apiversion:0.6.0\nx-log-bodyrawsize:42\nx-log-compresstype:lz4\n"
              "x-log-signaturemethod:hmac-sha1\nx-xevu-security-token:tok\n/logstores/s");
    const auto sig = lumo::signature("secret", "POST", "/logstores/s", headers);
    EXPECT_EQ(sig.error, "");
    // The signature is the Base64 HMAC-SHA1 of that text under the secret.
    EXPECT_EQ(sig.signature,
              lumo::hmacSha1Base64("secret", toSign("POST", "/logstores/s", headers)));
    // A 20-byte SHA-1 digest takes 28 characters in Base64.
    EXPECT_EQ(sig.signature.size(), 28u);
}

TEST(Signature, CanonicalHeadersAndResource) {
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    // Names are lower-cased and trimmed, values trimmed; x-logfoo stays out.
    EXPECT_EQ(
        toSign("GET", "/a", {{"Date", date}, {" X-Log-Apiversion ", " 0.6.0 "}, {"x-logfoo", "1"}}),
        "GET\n\n\n" + date + "\nx-log-apiversion:0.6.0\n/a");
    // No signed headers: the empty block still has its line feed.
    EXPECT_EQ(toSign("GET", "/a", {{"Date", date}}), "GET\n\n\n" + date + "\n\n/a");
    // Query sorted by key; values of one key run together.
    EXPECT_EQ(toSign("GET", "/a?b=2&a=1", {{"Date", date}}), "GET\n\n\n" + date + "\n\n/a?a=1&b=2");
    EXPECT_EQ(toSign("GET", "/a?k=1&k=2", {{"Date", date}}), "GET\n\n\n" + date + "\n\n/a?k=1k=2");
    // The path in percent-encoded form.
    EXPECT_EQ(toSign("GET", "/logstores/a b", {{"Date", date}}),
              "GET\n\n\n" + date + "\n\n/logstores/a%20b");
}

// Failures come back in the error field instead of a signature: a missing Date header, and a path
// whose percent escape is not hex.
TEST(Signature, Failures) {
    auto missing = lumo::signature("k", "GET", "/a", {{"x-log-apiversion", "0.6.0"}});
    EXPECT_EQ(missing.error, "Can't find 'Date' header");
    auto badPath = lumo::signature("k", "GET", "/a%zz", {{"Date", "d"}});
    EXPECT_EQ(badPath.error, "parse \"/a%zz\": invalid URL escape \"%zz\"");
}

TEST(Signature, DateIsRfc1123InGmtWhateverTheLocalZone) {
    EXPECT_EQ(lumo::formatRFC1123(std::chrono::system_clock::from_time_t(784111777)),
              "Sun, 06 Nov 1994 08:49:37 GMT");
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    // A zone far from GMT: if local time leaked in, epoch zero would print as 08:00.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    const std::string text = lumo::formatRFC1123(std::chrono::system_clock::from_time_t(0));
    // TZ is restored, and tzset rerun, before any check, so later tests see the original zone.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(text, "Thu, 01 Jan 1970 00:00:00 GMT");
    // The RFC 1123 form has 29 characters, as the 1994 date above.
    EXPECT_EQ(lumo::nowRFC1123().size(), 29u);
}

}  // namespace
