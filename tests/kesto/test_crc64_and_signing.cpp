/*
 * Tests the CRC-64 digest, the text that requests are signed over, URL building, the configuration
 * defaults and the HTTP date form. A Crc64Digest can be seeded with an earlier sum, so a checksum
 * can continue across separate writes, and Sum appends the digest to given bytes. stringToSign,
 * getSubResource and urlMaker::getResource together build the signed text: the method, empty or
 * filled MD5 and type lines, the Date, the sorted x-kesto- headers, and then the resource with
 * only signed sub-resources. The config tests check the default values, that credentials read live
 * fields, and that LogLevel gates WriteLog.
 */
#include <gtest/gtest.h>

#include <string>

#include "kesto/config.h"
#include "kesto/conn.h"
#include "kesto/crc64.h"
#include "kesto/signer.h"
#include "kesto/url_maker.h"

namespace kesto {
namespace {

// Turns bytes into lowercase hex, two characters per byte with the high nibble first, so binary
// digests compare readably; for example, byte 0xAB gives "ab".
std::string hexOf(const std::string& bytes) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

TEST(Crc64, CheckValueAndContinuation) {
    // An unwritten digest sums to zero, which is the seed used when no earlier CRC is given.
    EXPECT_EQ(Crc64Digest().Sum64(), 0u);
    EXPECT_EQ(crc64("123456789"), 0x995DC9BBDF1939FAull);
    // A digest started from the CRC of a prefix ends at the CRC of the whole.
    Crc64Digest first;
    first.Write("12345");
    // Seeding with the prefix's sum continues the checksum, so a stored CRC can be extended
    // without rereading the prefix.
    Crc64Digest second(first.Sum64());
    second.Write("6789");
    EXPECT_EQ(second.Sum64(), 0x995DC9BBDF1939FAull);
    // Byte-at-a-time equals one block, across a long input.
    std::string big(100000, '\0');
    // Multiplying by the odd number 131 makes every byte value appear. Writes of 997 bytes do not
    // divide 100000, so 100 full chunks are followed by a 300-byte tail that substr clamps.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
    Crc64Digest pieces;
    for (size_t i = 0; i < big.size(); i += 997) pieces.Write(std::string_view(big).substr(i, 997));
    EXPECT_EQ(pieces.Sum64(), crc64(big));
}

TEST(Crc64, SumAppendsMostSignificantByteFirst) {
    Crc64Digest digest;
    digest.Write("123456789");
    // Sum keeps the given bytes and appends the 8 digest bytes most significant first, so the hex
    // reads like the number.
    EXPECT_EQ(hexOf(digest.Sum("ab")), hexOf("ab") + "995dc9bbdf1939fa");
}

TEST(Signing, StringToSignCases) {
    Headers headers;
    headers.set("Date", "Thu, 07 Mar 2024 01:05:02 GMT");
    // No x-kesto- header: the Date line is followed by the resource.
    EXPECT_EQ(stringToSign("GET", headers, "/b/"), "GET\n\n\nThu, 07 Mar 2024 01:05:02 GMT\n/b/");
    headers.set("Content-Type", "text/plain");
    headers.set("X-KESTO-Security-Token", "tok");
    headers.set("x-kesto-meta-a", " spaced ");
    headers.set("User-Agent", "ignored");
    // Header names are lowercased and sorted, and values follow the colon untrimmed, so the meta
    // value keeps its spaces. User-Agent is left out because only x-kesto- headers are signed.
    EXPECT_EQ(stringToSign("PUT", headers, "/b/k"),
              "PUT\n\ntext/plain\nThu, 07 Mar 2024 01:05:02 GMT\nx-kesto-meta-a: spaced \n"
              "x-kesto-security-token:tok\n/b/k");
}

TEST(Signing, SubResourceAndCanonicalResource) {
    const Params append = {{"position", "42"}, {"append", std::nullopt}};
    // Sub-resources are sorted by name, and a parameter with no value appears as its bare name.
    EXPECT_EQ(getSubResource(append), "append&position=42");
    // Listing parameters are not on the signed list.
    EXPECT_EQ(getSubResource({{"prefix", "a b"}, {"encoding-type", "url"}}), "");
    EXPECT_TRUE(isParamSign("comp"));
    EXPECT_FALSE(isParamSign("Acl"));
    urlMaker url;
    url.Init("127.0.0.1:9000", false, false);
    // In the resource the key stays unescaped, unlike in the URL, and sub-resources follow a
    // question mark.
    EXPECT_EQ(url.getResource("b", "a/b:c", "append&position=0"), "/b/a/b:c?append&position=0");
    // A bucket with no object ends in a slash, and no bucket at all gives the root.
    EXPECT_EQ(url.getResource("b", "", ""), "/b/");
    EXPECT_EQ(url.getResource("", "", ""), "/");
}

TEST(Addressing, EndpointKindsAndUrls) {
    struct Case {
        std::string endpoint;
        bool cname;
        std::string bucket;
        std::string object;
        std::string url;
        int type;
    };
    // Named hosts put the bucket in front as a subdomain and escape the whole key, slashes
    // included. IP endpoints put the bucket in the path. A CNAME endpoint already stands for the
    // bucket, so only the key is appended.
    const Case cases[] = {
        {"https://kesto.example.com", false, "b", "k", "https://b.kesto.example.com/k",
         urlTypeKesto},
        {"http://kesto.example.com:8080", false, "b", "a/b:c d",
         "http://b.kesto.example.com:8080/a%2Fb%3Ac%20d", urlTypeKesto},
        // A named host without a scheme goes over verified TLS.
        {"kesto.example.com", false, "b", "k", "https://b.kesto.example.com/k", urlTypeKesto},
        // An IP endpoint without a scheme keeps plain http, path style.
        {"10.1.2.3", false, "b", "k", "http://10.1.2.3/b/k", urlTypeIP},
        {"10.1.2.3:9000", false, "b", "k", "http://10.1.2.3:9000/b/k", urlTypeIP},
        {"[::1]:9000", false, "b", "k", "http://[::1]:9000/b/k", urlTypeIP},
        {"https://files.example.org", true, "b", "k", "https://files.example.org/k", urlTypeCname},
        {"https://kesto.example.com", false, "", "", "https://kesto.example.com/", urlTypeKesto},
        {"https://kesto.example.com", false, "b", "", "https://b.kesto.example.com/", urlTypeKesto},
    };
    for (const auto& c : cases) {
        urlMaker url;
        url.Init(c.endpoint, c.cname, false);
        EXPECT_EQ(url.Type, c.type) << c.endpoint;
        EXPECT_EQ(url.getURL(c.bucket, c.object, ""), c.url) << c.endpoint;
    }
}

TEST(Addressing, QueryTextIsSortedAndEscaped) {
    // Parameters are sorted by name. Values escape a space as + and a slash or plus as percent
    // codes, and a null value gives the bare name.
    EXPECT_EQ(
        getURLParams({{"prefix", "a b/c+"}, {"encoding-type", "url"}, {"append", std::nullopt}}),
        "append&encoding-type=url&prefix=a+b%2Fc%2B");
    std::string out;
    // Unescaping is the reverse: %2B becomes + and + becomes a space.
    EXPECT_TRUE(queryUnescape("a%2Bb+c", &out));
    EXPECT_EQ(out, "a+b c");
    // A truncated escape and a non-hex escape both fail.
    EXPECT_FALSE(queryUnescape("bad%2", &out));
    EXPECT_FALSE(queryUnescape("bad%zz", &out));
}

TEST(Config, DefaultsAndUserAgent) {
    const auto config = getDefaultKestoConfig();
    EXPECT_EQ(config->RetryTimes, 5u);
    EXPECT_EQ(config->HTTPTimeout.ConnectTimeout.count(), 30000);
    EXPECT_EQ(config->HTTPTimeout.IdleConnTimeout.count(), 50000);
    EXPECT_EQ(config->HTTPMaxConns.MaxIdleConns, 100);
    EXPECT_EQ(config->MD5Threshold, 16 * 1024 * 1024);
    EXPECT_TRUE(config->IsEnableCRC);
    EXPECT_FALSE(config->IsEnableMD5);
    EXPECT_EQ(config->LogLevel, 0);
    // The user agent includes the system name in parentheses.
    EXPECT_NE(config->UserAgent.find("(Linux/"), std::string::npos) << config->UserAgent;
    // Key fields are read at each request.
    config->SecurityToken = "t1";
    EXPECT_EQ(config->GetCredentials()->GetSecurityToken(), "t1");
    // With the default LogLevel nothing is written.
    int lines = 0;
    config->Logger = [&](const std::string&) { ++lines; };
    config->WriteLog(1, "x");
    EXPECT_EQ(lines, 0);
    // At level 4 a level-4 message reaches the logger, formatted printf-style.
    config->LogLevel = 4;
    config->WriteLog(4, "x%d", 1);
    EXPECT_EQ(lines, 1);
}

TEST(Config, UnameMissingGivesFallbacks) {
    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    // With PATH pointing nowhere, getSysInfo gets its fallback values. PATH is restored before any
    // expectation is checked.
    setenv("PATH", "/nonexistent", 1);
    const sysInfo info = getSysInfo();
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(info.name, "darwin");
    EXPECT_EQ(info.release, "-");
    EXPECT_EQ(info.machine, "amd64");
}

TEST(Config, HttpDateForm) {
    const std::string date = httpDate();
    // The form is the one used for the Date header above, such as "Thu, 07 Mar 2024 01:05:02 GMT":
    // 29 characters, a comma after the weekday and a GMT suffix.
    ASSERT_EQ(date.size(), 29u) << date;
    EXPECT_EQ(date.substr(25), " GMT");
    EXPECT_EQ(date[3], ',');
}

}  // namespace
}  // namespace kesto
