// Error records: their exact JSON texts and NewClientError.
#include <gtest/gtest.h>

#include "lumo/error.h"

namespace {

TEST(LumoError, TextIsTheIndentedRecord) {
    const lumo::Error e{403, "Unauthorized", "denied", ""};
    // The record uses four-space indentation and the lowercase member names, and the empty request
    // ID is still written out.
    EXPECT_EQ(e.text(),
              "{\n"
              "    \"httpCode\": 403,\n"
              "    \"errorCode\": \"Unauthorized\",\n"
              "    \"errorMessage\": \"denied\",\n"
              "    \"requestID\": \"\"\n"
              "}");
}

TEST(LumoError, BadResponseTextAndItsWrapping) {
    lumo::BadResponseError bad;
    bad.RespBody = "<html>";
    bad.RespHeader = {{"X-Log-Requestid", {"r1"}}, {"Content-Type", {"text/html"}}};
    bad.HTTPCode = 403;
    const std::string text =
        "{\n"
        "    \"RespBody\": \"\\u003chtml\\u003e\",\n"
        "    \"RespHeader\": {\n"
        "        \"Content-Type\": [\n"
        "            \"text/html\"\n"
        "        ],\n"
        "        \"X-Log-Requestid\": [\n"
        "            \"r1\"\n"
        "        ]\n"
        "    },\n"
        "    \"HTTPCode\": 403\n"
        "}";
    EXPECT_EQ(bad.text(), text);

    // The wrapped error's message is the whole BadResponse text, so its own text() escapes that
    // JSON a second time.
    const lumo::Error wrapped = lumo::NewClientError(lumo::RequestError::fromBadResponse(bad));
    EXPECT_EQ(wrapped.HTTPCode, -1);
    EXPECT_EQ(wrapped.Code, "ClientError");
    EXPECT_EQ(wrapped.Message, text);
    EXPECT_NE(wrapped.text().find("\"errorMessage\": \"{\\n    \\\"RespBody\\\""),
              std::string::npos)
        << wrapped.text();
}

TEST(LumoError, NewClientErrorKeepsServiceErrorsAndIsIdempotent) {
    const lumo::Error service{500, "InternalServerError", "boom", "rid"};
    // An error from the service passes through unchanged.
    EXPECT_EQ(lumo::NewClientError(lumo::RequestError::fromService(service)), service);

    const lumo::Error local = lumo::NewClientError(lumo::RequestError::transport("refused"));
    EXPECT_EQ(local, (lumo::Error{-1, "ClientError", "refused", ""}));
    // Wrapping a ClientError again gives back an equal record, and an empty input gives an empty
    // result.
    EXPECT_EQ(lumo::NewClientError(lumo::RequestError::fromService(local)), local);
    EXPECT_FALSE(lumo::NewClientError(std::optional<lumo::RequestError>{}).has_value());
}

TEST(LumoError, ErrorBodies) {
    auto e = lumo::parseErrorBody(R"({"errorCode":"Denied","errorMessage":"no","x":1})", 403);
    ASSERT_TRUE(e);
    // The unknown member "x" is ignored, and the request ID stays empty because the body does not
    // carry one.
    EXPECT_EQ(*e, (lumo::Error{403, "Denied", "no", ""}));
    // Members present in the body win, also the status; keys match ignoring case.
    e = lumo::parseErrorBody(R"({"HTTPCODE":401,"errorcode":"X"})", 403);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->HTTPCode, 401);
    EXPECT_EQ(e->Code, "X");
    EXPECT_FALSE(lumo::parseErrorBody("<html>denied</html>", 403));
    // A status given as a string, a JSON array, a non-JSON body and an empty body each yield no
    // record.
    EXPECT_FALSE(lumo::parseErrorBody(R"({"httpCode":"403"})", 403));
    EXPECT_FALSE(lumo::parseErrorBody(R"([1,2])", 403));
    EXPECT_FALSE(lumo::parseErrorBody("", 403));
}

}  // namespace
