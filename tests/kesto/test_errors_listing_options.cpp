/*
 * Tests error texts, parsing errors from XML bodies, the CRC comparison, listing decoding, request
 * options, MIME lookup and name checks. An Error tests false when empty, and otherwise holds a
 * concrete kind that as<T>() reaches and a text that message() gives. Listing runs in two steps:
 * xmlUnmarshalListing fills the result with still-escaped strings, and decodeListObjectsResult
 * unescapes keys and prefixes afterwards. Each step returns an error that is empty on success.
 * Options are functions applied in order to one map, so a later option overwrites an earlier one
 * and a failing option's text comes back from handleOptions.
 */
#include <gtest/gtest.h>

#include <string>

#include "kesto/bucket.h"
#include "kesto/errors.h"
#include "kesto/listing.h"
#include "kesto/mime_types.h"
#include "kesto/options.h"

namespace kesto {
namespace {

TEST(Errors, TextsByCase) {
    ServiceError plain;
    plain.StatusCode = 404;
    plain.Code = "NoSuchKey";
    plain.Message = "gone";
    plain.RequestID = "R1";
    // The copy differs only in Endpoint, which adds a trailing field to the text when it is set.
    ServiceError withEndpoint = plain;
    withEndpoint.Endpoint = "other.example.com";
    // checkRespCode names the received code with its reason phrase and joins the accepted codes
    // with "or". An unknown code such as 599 gets an empty phrase, which leaves a space before the
    // semicolon.
    const struct {
        Error error;
        std::string text;
    } cases[] = {
        {plain,
         "kesto: service returned error: StatusCode=404, ErrorCode=NoSuchKey, "
         "ErrorMessage=\"gone\", RequestId=R1"},
        {withEndpoint,
         "kesto: service returned error: StatusCode=404, ErrorCode=NoSuchKey, "
         "ErrorMessage=\"gone\", "
         "RequestId=R1, Endpoint=other.example.com"},
        {checkRespCode(204, {200}),
         "kesto: status code from service response is 204 No Content; was expecting 200 OK"},
        {checkRespCode(599, {200, 206}),
         "kesto: status code from service response is 599 ; was expecting 200 OK or 206 Partial "
         "Content"},
        {CRCCheckError{1, 2, "DoPutObject", "R9"},
         "kesto: the crc of DoPutObject is inconsistent, client 1 but server 2; request id is R9"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
    // An accepted status gives an empty Error, which tests false.
    EXPECT_FALSE(checkRespCode(200, {200}));
}

TEST(Errors, ServiceErrorFromXml) {
    ServiceError error;
    // Fields come from an Error root element, while the status and request id come from the
    // arguments.
    ASSERT_TRUE(serviceErrFromXML(
        "<Error><Code>AccessDenied</Code><Message>no</Message><RequestId>BODY</RequestId>"
        "<HostId>h</HostId></Error>",
        403, "HEADER", &error));
    EXPECT_EQ(error.StatusCode, 403);
    EXPECT_EQ(error.RequestID, "HEADER");  // the header's id wins
    EXPECT_EQ(error.HostID, "h");
    // RawMessage keeps the whole body.
    EXPECT_NE(error.RawMessage.find("AccessDenied"), std::string::npos);
    // A different root element, an unfinished tag and plain text are all rejected.
    EXPECT_FALSE(serviceErrFromXML("<Other><Code>x</Code></Other>", 403, "", &error));
    EXPECT_FALSE(serviceErrFromXML("<html>", 403, "", &error));
    EXPECT_FALSE(serviceErrFromXML("not xml at all", 403, "", &error));
}

TEST(Errors, CrcCheckNeedsTheHeader) {
    Response response;
    response.ClientCRC = 1;
    response.ServerCRC = 2;
    // Without the server's CRC header the values are not compared, so this mismatch gives no
    // error.
    EXPECT_FALSE(checkCRC(response, "DoPutObject"));
    response.Headers.set("x-kesto-hash-crc64ecma", "2");
    response.Headers.set("X-Kesto-Request-Id", "R");
    // With the header present, differing CRCs give a CRCCheckError that carries the response's
    // request id.
    const Error error = checkCRC(response, "DoPutObject");
    ASSERT_TRUE(error.as<CRCCheckError>());
    EXPECT_EQ(error.as<CRCCheckError>()->requestID, "R");
    response.ServerCRC = 1;
    EXPECT_FALSE(checkCRC(response, "DoPutObject"));
}

TEST(Listing, DecodesEntriesAndEscapes) {
    const std::string body =
        "<?xml "
        "version=\"1.0\"?><ListBucketResult><Prefix>a%2Fb</Prefix><Marker></Marker><MaxKeys>100</"
        "MaxKeys>"
        "<IsTruncated>true</IsTruncated><Contents><Key>x%2By+z</Key><Size>12</"
        "Size><Type>Appendable</Type>"
        "<Owner><ID>7</ID><DisplayName>d</DisplayName></Owner><Unknown/></Contents>"
        "<Contents><Key>second</Key></Contents><CommonPrefixes><Prefix>p%20q</Prefix></"
        "CommonPrefixes>"
        "</ListBucketResult>";
    ListObjectsResult result;
    // The first step keeps escapes, so decoding must follow before keys are used.
    ASSERT_FALSE(xmlUnmarshalListing(body, &result));
    ASSERT_FALSE(decodeListObjectsResult(&result));
    EXPECT_EQ(result.Prefix, "a/b");
    EXPECT_EQ(result.MaxKeys, 100);
    EXPECT_TRUE(result.IsTruncated);
    ASSERT_EQ(result.Objects.size(), 2u);
    // Keys use query unescaping: %2B becomes + and + becomes a space.
    EXPECT_EQ(result.Objects[0].Key, "x+y z");
    EXPECT_EQ(result.Objects[0].Size, 12);
    EXPECT_EQ(result.Objects[0].Owner.ID, "7");
    // A field that is missing keeps its zero default, and unknown elements such as Unknown are
    // skipped.
    EXPECT_EQ(result.Objects[1].Size, 0);
    ASSERT_EQ(result.CommonPrefixes.size(), 1u);
    EXPECT_EQ(result.CommonPrefixes[0], "p q");
}

TEST(Listing, BadBodiesAreErrors) {
    // Each body fails: an empty or non-XML body, a wrong root, a non-numeric or overflowing Size,
    // and an IsTruncated that is not a boolean.
    const char* bodies[] = {
        "",
        "garbage",
        "<Error/>",
        "<ListBucketResult><Contents><Size>ten</Size></Contents></ListBucketResult>",
        "<ListBucketResult><IsTruncated>maybe</IsTruncated></ListBucketResult>",
        ("<ListBucketResult><Contents><Size>99999999999999999999999</Size></Contents>"
         "</ListBucketResult>"),
    };
    for (const char* body : bodies) {
        ListObjectsResult result;
        EXPECT_TRUE(xmlUnmarshalListing(body, &result)) << body;
    }
    ListObjectsResult empty;
    // An empty listing element is valid and yields no objects.
    EXPECT_FALSE(xmlUnmarshalListing("<ListBucketResult/>", &empty));
    EXPECT_TRUE(empty.Objects.empty());
    ListObjectsResult malformed;
    // A bad escape passes the XML step and fails only in decoding.
    ASSERT_FALSE(xmlUnmarshalListing(
        "<ListBucketResult><Contents><Key>a%zz</Key></Contents></ListBucketResult>", &malformed));
    EXPECT_TRUE(decodeListObjectsResult(&malformed));
}

TEST(Options, LaterWinsAndNullAddsNothing) {
    std::map<std::string, std::string> headers;
    // nullptr options are skipped, a null header value sets nothing, and Prefix goes to the
    // parameters rather than the headers, which leaves one header.
    EXPECT_EQ(handleOptions(headers, {ContentType("a"), nullptr, ContentType("b"),
                                      setHeader("X-Null", std::nullopt), Prefix("p")}),
              "");
    EXPECT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers["Content-Type"], "b");
    std::string error;
    // getRawParams keeps only query parameters and drops ContentType.
    const auto params = getRawParams({Prefix("p"), EncodingType("url"), ContentType("t")}, &error);
    EXPECT_EQ(params.size(), 2u);
    EXPECT_EQ(params.at("prefix"), std::optional<std::string>("p"));
    Option failing = [](OptionMap&) { return std::string("bad option"); };
    EXPECT_EQ(handleOptions(headers, {ContentType("x"), failing}), "bad option");
    // A name that is not found returns the given default.
    EXPECT_EQ(findOption({Prefix("p")}, "missing", "dflt", &error), "dflt");
    // A caller's Content-Type follows the chosen one and so wins.
    std::map<std::string, std::string> chosen;
    handleOptions(chosen, addContentType({ContentType("text/custom")}, {"x.json"}));
    EXPECT_EQ(chosen["Content-Type"], "text/custom");
}

TEST(Mime, TableAndExtensions) {
    EXPECT_EQ(mimeTableSize(), 552u);
    EXPECT_EQ(tableMimeType(".log"), "text/plain");
    // Lookup ignores the extension's case.
    EXPECT_EQ(tableMimeType(".LOG"), "text/plain");
    EXPECT_EQ(tableMimeType(".xsit"), "text/xml");
    EXPECT_EQ(tableMimeType(".bin "), "application/octet-stream");
    EXPECT_EQ(tableMimeType(".pot,"), "application/vnd.ms-powerpoint");
    EXPECT_EQ(tableMimeType(".nope"), "");
    // The extension comes from the last path element only, so a dot in a directory name is
    // ignored.
    EXPECT_EQ(extensionOf("dir.d/agent.log"), ".log");
    EXPECT_EQ(extensionOf("dir.d/agent"), "");
    // The host registry is asked first.
    const std::string host = hostMimeType(".log");
    EXPECT_EQ(TypeByExtension("/x/agent.LOG"), host.empty() ? "text/plain" : host);
    std::map<std::string, std::string> headers;
    // When no file name or key has an extension, the type falls back to application/octet-stream.
    handleOptions(headers, addContentType({}, {"/tmp/agent", "key-without-ext"}));
    EXPECT_EQ(headers["Content-Type"], "application/octet-stream");
}

TEST(Names, BucketAndObjectChecks) {
    for (const char* good : {"logs-bucket", "abc", "a1-b2"})
        EXPECT_TRUE(isValidBucketName(good)) << good;
    // The rejected names cover a length under three, a hyphen at either end, uppercase letters,
    // and dots, slashes or underscores.
    for (const char* bad : {"", "ab", "-abc", "abc-", "Upper", "a.b", "a/b", "evil.com/x", "a_b"}) {
        EXPECT_FALSE(isValidBucketName(bad)) << bad;
    }
    for (const char* good : {"a", "a//b", "app_log//D1/x", "user.txt", "a b"})
        EXPECT_TRUE(isValidObjectName(good));
    // Object names may hold spaces and repeated slashes. They may not be empty, a lone dot or two
    // dots, or contain control characters such as a newline or DEL.
    for (const char* bad : {"", ".", "..", "a\nb", "a\x7f"})
        EXPECT_FALSE(isValidObjectName(bad)) << bad;
}

}  // namespace
}  // namespace kesto
