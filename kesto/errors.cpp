/*
 * Supplies the response and error plumbing shared by requests. Header names are canonicalized on
 * every set, add, get and has, so lookups ignore letter case. Each error kind renders its own
 * text, and Error::message dispatches to it through the variant. serviceErrFromXML turns an
 * "Error" XML body into a ServiceError. checkRespCode and checkCRC compare a finished Response
 * against the allowed statuses and the two CRC values, returning an empty Error when all is well.
 */
#include "kesto/errors.h"

#include <pugixml.hpp>

#include <cctype>

namespace kesto {
namespace {

// Gives "404 Not Found"; for a code statusText does not know, such as 299, the result is "299 "
// with a trailing space.
std::string codeWithText(int code) {
    return std::to_string(code) + " " + statusText(code);
}

}  // namespace

// Upper-cases the first character and each one right after '-', and lower-cases the rest:
// "x-kesto-request-id" becomes "X-Kesto-Request-Id" and "ETAG" becomes "Etag".
std::string canonicalHeaderKey(const std::string& name) {
    std::string out = name;
    bool upper = true;
    for (auto& c : out) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
        // Tested on the character just written, so only a hyphen turns on upper case for the next
        // one.
        upper = c == '-';
    }
    return out;
}

void Headers::set(const std::string& name, std::string value) {
    // Replaces any earlier values under the same canonical name with this single value.
    entries_[canonicalHeaderKey(name)] = {std::move(value)};
}

void Headers::add(const std::string& name, std::string value) {
    // operator[] creates an empty list for a new name, so the first add behaves like set.
    entries_[canonicalHeaderKey(name)].push_back(std::move(value));
}

std::string Headers::get(const std::string& name) const {
    const auto it = entries_.find(canonicalHeaderKey(name));
    // An absent name or a name stored with no values both yield the empty string.
    if (it == entries_.end() || it->second.empty())
        return {};
    return it->second.front();
}

bool Headers::has(const std::string& name) const {
    // True for a present name even when its value is the empty string, unlike a test on get().
    return entries_.count(canonicalHeaderKey(name)) != 0;
}

std::string ServiceError::Error() const {
    std::string text = "kesto: service returned error: StatusCode=" + std::to_string(StatusCode) +
                       ", ErrorCode=" + Code + ", ErrorMessage=\"" + Message +
                       "\", RequestId=" + RequestID;
    // Endpoint is appended only when the service supplied one, so messages without it end at
    // RequestId.
    if (!Endpoint.empty())
        text += ", Endpoint=" + Endpoint;
    return text;
}

std::string UnexpectedStatusCodeError::Error() const {
    std::string expected;
    // Joins every allowed code with " or ": {200, 204} gives "200 OK or 204 No Content".
    for (size_t i = 0; i < allowed.size(); ++i) {
        if (i > 0)
            expected += " or ";
        expected += codeWithText(allowed[i]);
    }
    return "kesto: status code from service response is " + codeWithText(got) + "; was expecting " +
           expected;
}

std::string CRCCheckError::Error() const {
    // Both CRCs are printed as unsigned decimal, not hex.
    return "kesto: the crc of " + operation + " is inconsistent, client " +
           std::to_string(clientCRC) + " but server " + std::to_string(serverCRC) +
           "; request id is " + requestID;
}

// The empty state yields an empty string; every other alternative supplies its own Error() text.
std::string Error::message() const {
    return std::visit(
        [](const auto& e) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
                return {};
            } else {
                return e.Error();
            }
        },
        value_);
}

// Codes not listed, such as 306 or 419, fall to the default and yield an empty phrase.
std::string statusText(int code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

// Parses into a local ServiceError and writes `out` only after the XML has loaded and its root is
// "Error", so a false return leaves `out` unchanged.
bool serviceErrFromXML(const std::string& body, int statusCode, const std::string& requestID,
                       ServiceError* out) {
    pugi::xml_document doc;
    const auto parsed =
        doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        return false;
    const pugi::xml_node root = doc.document_element();
    // A body with no root element yields a null node whose name is empty, so it fails this test
    // too.
    if (std::string(root.name()) != "Error")
        return false;
    ServiceError error;
    error.XMLName = root.name();
    // child_value returns an empty string for a missing child, so absent fields stay empty instead
    // of failing.
    error.Code = root.child_value("Code");
    error.Message = root.child_value("Message");
    error.HostID = root.child_value("HostId");
    error.Endpoint = root.child_value("Endpoint");
    error.StatusCode = statusCode;
    error.RequestID = requestID;
    // The whole raw body is kept, including elements not mapped to fields.
    error.RawMessage = body;
    *out = std::move(error);
    return true;
}

// An empty `allowed` list makes every status an error.
Error checkRespCode(int statusCode, const std::vector<int>& allowed) {
    for (int code : allowed) {
        if (code == statusCode)
            return {};
    }
    return UnexpectedStatusCodeError{allowed, statusCode};
}

Error checkCRC(const Response& response, const std::string& operation) {
    // With no CRC header, or an empty one, the service gave nothing to compare, so the check
    // passes.
    if (response.Headers.get("X-Kesto-Hash-Crc64ecma").empty())
        return {};
    if (response.ClientCRC == response.ServerCRC)
        return {};
    // The header is present and the values differ, for example client 5 against server 7.
    return CRCCheckError{response.ClientCRC, response.ServerCRC, operation,
                         response.Headers.get("X-Kesto-Request-Id")};
}

}  // namespace kesto
