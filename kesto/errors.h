#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kesto {

// Response header map. Names are kept in canonical form ("Content-Length",
// "X-Kesto-Request-Id"); get() looks them up ignoring letter case.
class Headers {
  public:
    void set(const std::string& name, std::string value);
    void add(const std::string& name, std::string value);
    // First value, empty when absent.
    std::string get(const std::string& name) const;
    bool has(const std::string& name) const;
    const std::map<std::string, std::vector<std::string>>& all() const { return entries_; }

  private:
    std::map<std::string, std::vector<std::string>> entries_;
};

// "content-type" -> "Content-Type": first letter and each letter after '-' upper case.
std::string canonicalHeaderKey(const std::string& name);

// The record every request yields. The body is held in memory (listings and
// error bodies are small; a size cap guards against a misbehaving peer).
struct Response {
    int StatusCode = 0;
    std::string Status;  // "403 Forbidden"
    kesto::Headers Headers;
    std::string Body;
    std::uint64_t ClientCRC = 0;
    std::uint64_t ServerCRC = 0;
};

// An error the service described in its XML body (or a bare status).
struct ServiceError {
    std::string XMLName;
    std::string Code;
    std::string Message;
    std::string RequestID;
    std::string HostID;
    std::string Endpoint;
    std::string RawMessage;
    int StatusCode = 0;
    std::string Error() const;
};

struct UnexpectedStatusCodeError {
    std::vector<int> allowed;
    int got = 0;
    std::string Error() const;
};

struct CRCCheckError {
    std::uint64_t clientCRC = 0;
    std::uint64_t serverCRC = 0;
    std::string operation;
    std::string requestID;
    std::string Error() const;
};

// Any other failure: transport, local file, invalid input or body.
struct GenericError {
    std::string text;
    std::string Error() const { return text; }
};

// An error value: empty (no error) or one of the kinds above.
class Error {
  public:
    Error() = default;
    Error(ServiceError e) : value_(std::move(e)) {}
    Error(UnexpectedStatusCodeError e) : value_(std::move(e)) {}
    Error(CRCCheckError e) : value_(std::move(e)) {}
    Error(GenericError e) : value_(std::move(e)) {}
    static Error text(std::string message) { return Error(GenericError{std::move(message)}); }

    explicit operator bool() const { return !std::holds_alternative<std::monostate>(value_); }
    std::string message() const;
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }

  private:
    std::variant<std::monostate, GenericError, ServiceError, UnexpectedStatusCodeError,
                 CRCCheckError>
        value_;
};

// Standard reason phrase of an HTTP status, empty when unknown.
std::string statusText(int code);

// Decodes an "Error" document. Returns false (and leaves `out` partly filled)
// when the body is not well-formed XML or its root is not "Error".
bool serviceErrFromXML(const std::string& body, int statusCode, const std::string& requestID,
                       ServiceError* out);
Error checkRespCode(int statusCode, const std::vector<int>& allowed);
Error checkCRC(const Response& response, const std::string& operation);

}  // namespace kesto
