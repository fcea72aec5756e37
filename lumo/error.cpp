/*
 * Builds the text forms and constructors of the client's error kinds. The RequestError factories
 * set one Kind and fill only the member that belongs to it, and text and httpCode dispatch on that
 * kind. NewClientError folds a RequestError back into the public Error. parseErrorBody turns an
 * error reply body into an Error over the reply's status.
 */
#include "lumo/error.h"

#include <cctype>

#include "mirel/base/json_reader.h"
#include "mirel/base/json_writer.h"

namespace lumo {

std::string Error::text() const {
    mirel::JsonWriter w(mirel::JsonWriter::Style::Indented);
    w.beginObject();
    w.key("httpCode").value(HTTPCode);
    w.key("errorCode").value(Code);
    w.key("errorMessage").value(Message);
    w.key("requestID").value(RequestID);
    w.endObject();
    return w.take();
}

std::string BadResponseError::text() const {
    mirel::JsonWriter w(mirel::JsonWriter::Style::Indented);
    w.beginObject();
    w.key("RespBody").value(RespBody);
    w.key("RespHeader").beginObject();
    // RespHeader is a std::map, so the names come out in byte order, each one as an array holding
    // all of its values.
    for (const auto& [name, values] : RespHeader) {
        w.key(name).beginArray();
        for (const auto& v : values) w.value(v);
        w.endArray();
    }
    w.endObject();
    w.key("HTTPCode").value(HTTPCode);
    w.endObject();
    return w.take();
}

RequestError RequestError::transport(std::string text) {
    RequestError e;
    e.kind = Kind::Transport;
    e.message = std::move(text);
    return e;
}

RequestError RequestError::other(std::string text) {
    RequestError e;
    e.kind = Kind::Other;
    e.message = std::move(text);
    return e;
}

RequestError RequestError::fromService(Error error) {
    RequestError e;
    e.kind = Kind::Service;
    e.service = std::move(error);
    return e;
}

RequestError RequestError::fromBadResponse(BadResponseError error) {
    RequestError e;
    e.kind = Kind::BadResponse;
    e.bad = std::move(error);
    return e;
}

// Service and BadResponse errors render their JSON records; Transport and Other return only the
// plain message.
std::string RequestError::text() const {
    switch (kind) {
        case Kind::Service:
            return service.text();
        case Kind::BadResponse:
            return bad.text();
        case Kind::Transport:
        case Kind::Other:
            break;
    }
    return message;
}

// Transport and Other errors carry no status, so a retry check that tests the code never matches
// them.
std::optional<std::int64_t> RequestError::httpCode() const {
    if (kind == Kind::Service)
        return service.HTTPCode;
    if (kind == Kind::BadResponse)
        return bad.HTTPCode;
    return std::nullopt;
}

Error NewClientError(std::string message) {
    return Error{-1, "ClientError", std::move(message), ""};
}

// A Service error keeps its own HTTP code and request ID. Any other kind loses its structure: a
// BadResponse with HTTPCode 404 becomes code -1 "ClientError", with its JSON text as the message.
Error NewClientError(const RequestError& error) {
    if (error.kind == RequestError::Kind::Service)
        return error.service;
    return NewClientError(error.text());
}

std::optional<Error> parseErrorBody(const std::string& body, std::int32_t status) {
    // Parsing is done without exceptions, so malformed input shows up as a discarded value rather
    // than a throw.
    nlohmann::json root = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    Error e;
    e.HTTPCode = status;
    // A JSON null body yields a record that carries only the reply status.
    if (root.is_null())
        return e;
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    mirel::JsonObjectReader r(root);
    // A body member "httpCode" replaces the status taken from the reply.
    r.get("httpCode", e.HTTPCode);
    r.get("errorCode", e.Code);
    r.get("errorMessage", e.Message);
    r.get("requestID", e.RequestID);
    // If the reader reports a failure, the whole body counts as unreadable and no partial record
    // is returned.
    if (!r.ok())
        return std::nullopt;
    return e;
}

// The first character and each character after a '-' are upper-cased, and all others are
// lower-cased, so "CONTENT-TYPE" becomes "Content-Type".
std::string canonicalHeaderName(const std::string& name) {
    std::string out = name;
    bool upper = true;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
        upper = c == '-';
    }
    return out;
}

}  // namespace lumo
