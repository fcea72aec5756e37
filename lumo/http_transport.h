#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace mirel {
class Signal;
}

namespace lumo {

struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // none for a request without body
    std::string proxy;                // empty: direct connection
    std::chrono::nanoseconds timeout{};
    std::chrono::nanoseconds connectTimeout{};
    const mirel::Signal* cancel = nullptr;  // aborts the exchange when it closes
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final reply
    std::string body;
    std::string bodyError;  // set when the body could not be read whole
};

// Result of one exchange: the reply, or the text of the exchange's failure.
using HttpResult = std::variant<HttpResponse, std::string>;

// HTTP/1.1 client over libcurl. TLS peers are always verified against the
// system's trust store. Redirects are not followed. A transport made with
// `shareConnections` keeps idle connections for later exchanges (the process's
// shared client); otherwise every exchange uses its own connection.
// Thread-safe: exchanges may run on several threads at once.
class HttpTransport {
  public:
    explicit HttpTransport(bool shareConnections);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // The process's shared client, created on first use.
    static std::shared_ptr<HttpTransport> shared();

    HttpResult exchange(const HttpRequest& request) const;

    // Largest reply body kept; a longer one is a read failure.
    static constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

  private:
    struct Share;
    std::unique_ptr<Share> share_;
};

}  // namespace lumo
