#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumo {

// The service's error record, also used for local failures (HTTPCode -1, Code
// "ClientError"). This is the only error kind a caller of Client receives.
struct Error {
    std::int32_t HTTPCode = 0;
    std::string Code;       // "errorCode"
    std::string Message;    // "errorMessage"
    std::string RequestID;  // "requestID", from the reply header "x-log-requestid"

    // The record as indented JSON: "httpCode", "errorCode", "errorMessage",
    // "requestID", every member present, four-blank indentation, no final line feed.
    std::string text() const;
    bool operator==(const Error&) const = default;
};

// An error reply whose body is not the service's error record.
struct BadResponseError {
    std::string RespBody;  // the body, or the text of the failure that kept it from being read
    std::map<std::string, std::vector<std::string>> RespHeader;  // names in canonical form
    std::int64_t HTTPCode = 0;

    // Indented JSON with "RespBody", "RespHeader" (names in byte order) and "HTTPCode".
    std::string text() const;
};

// The failure of one attempt as the retry conditions see it. Inside the client
// only; the public calls turn it into an Error with NewClientError.
struct RequestError {
    enum class Kind {
        Transport,    // the HTTP exchange itself failed: no reply status
        Service,      // an Error (from the service or a local failure)
        BadResponse,  // a BadResponseError
        Other,        // anything else (the give-up error of the retry loop, ...)
    };
    Kind kind = Kind::Other;
    Error service;
    BadResponseError bad;
    std::string message;  // Transport and Other

    static RequestError transport(std::string text);
    static RequestError other(std::string text);
    static RequestError fromService(Error error);
    static RequestError fromBadResponse(BadResponseError error);

    std::string text() const;
    // The HTTP code of a Service or BadResponse error; nullopt for the others.
    std::optional<std::int64_t> httpCode() const;
};

// A local failure: HTTP code -1, code "ClientError", `message` as message.
Error NewClientError(std::string message);
// An Error passes unchanged; every other kind becomes a local failure carrying its text.
Error NewClientError(const RequestError& error);
inline std::optional<Error> NewClientError(const std::optional<RequestError>& error) {
    if (!error)
        return std::nullopt;
    return NewClientError(*error);
}

// Decodes an error reply body as the service's error record over a record whose
// HTTPCode is `status`: members present in the body replace the fields. nullopt
// when the body is not JSON of that shape (JSON null is an empty record).
std::optional<Error> parseErrorBody(const std::string& body, std::int32_t status);

// Header name in the canonical form of HTTP ("x-log-requestid" -> "X-Log-Requestid").
std::string canonicalHeaderName(const std::string& name);

}  // namespace lumo
