#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// One HTTP/1.1 exchange over libcurl, shared by the cloud clients: request in,
// reply or the text of the failure out. Redirects are not followed; TLS peers
// are always verified.
namespace mirel::http {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// A body read in pieces while it is sent, and read again from the first byte
// when the exchange has to send it again.
struct StreamedBody {
    std::int64_t length = -1;  // -1: unknown, sent chunked
    // Up to `size` bytes into `buffer`: the count, 0 at the end, -1 on failure
    // (with `error` set).
    std::function<long(char* buffer, std::size_t size, std::string* error)> read;
    // Back to the first byte; false when the body cannot go back.
    std::function<bool()> rewind;
};

struct Request {
    std::string method;  // upper case
    std::string url;     // sent with its path as given
    // Sent in this order; an empty value is sent as an empty header.
    HeaderLines headers;
    std::optional<std::string> body;       // a body held in memory, or
    std::optional<StreamedBody> streamed;  // one read while it is sent (wins over `body`)

    // Proxy URL; empty: a direct connection; none: what the environment says.
    std::optional<std::string> proxy;
    std::string proxyUser;  // with a password: the proxy's credentials
    std::string proxyPassword;
    std::string caFile;                    // empty: the system's trust store
    std::string localAddress;              // empty: any interface
    std::vector<std::string> addressPins;  // "host:port:address" in place of a name lookup

    std::chrono::milliseconds timeout{0};         // whole exchange; 0: none
    std::chrono::milliseconds connectTimeout{0};  // 0: libcurl's default
    // The exchange ends when no byte moved for this long (waiting for the head
    // included); 0: no limit.
    std::chrono::milliseconds stallLimit{0};
    std::chrono::seconds maxIdleAge{0};  // oldest pooled connection reused; 0: libcurl's default
    long maxConnections = 0;             // pooled connections kept; 0: libcurl's default
    bool tcpKeepAlive = false;

    std::size_t maxBody = 4 * 1024 * 1024;  // reply bytes kept
    std::function<bool()> cancelled;        // polled; true ends the exchange
};

struct Response {
    long status = 0;
    std::string statusLine;  // what follows the protocol on the final reply's first line
    HeaderLines headers;     // of the final reply, as received
    std::string body;
    std::string bodyError;  // set when the body could not be kept whole
};

struct Failure {
    bool cancelled = false;  // ended by `Request::cancelled`
    std::string text;        // `METHOD "url": reason`
};

using Result = std::variant<Response, Failure>;

// Thread-safe: exchanges may run on several threads at once.
class Transport {
  public:
    enum class Connections {
        PerExchange,            // every exchange opens (and closes) its own
        Pooled,                 // idle connections and name lookups kept for later exchanges
        PooledWithTlsSessions,  // and TLS sessions for resumption
    };
    explicit Transport(Connections connections);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // False when libcurl could not make the pool.
    bool ready() const;

    Result exchange(const Request& request) const;

  private:
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

}  // namespace mirel::http
