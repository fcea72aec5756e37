#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kesto {

// Temporary or long-term keys of one request.
class Credentials {
  public:
    virtual ~Credentials() = default;
    virtual std::string GetAccessKeyID() const = 0;
    virtual std::string GetAccessKeySecret() const = 0;
    virtual std::string GetSecurityToken() const = 0;
};

// Source of the keys every request signs with. Must be safe to call from any thread.
class CredentialsProvider {
  public:
    virtual ~CredentialsProvider() = default;
    virtual std::unique_ptr<Credentials> GetCredentials() const = 0;
};

// Time limits of the transport. Production values are the defaults; tests shrink them.
struct HTTPTimeout {
    std::chrono::milliseconds ConnectTimeout{30000};
    // No single read or write may stall longer than this; it also bounds the
    // wait for the response head once the request is written.
    std::chrono::milliseconds ReadWriteTimeout{60000};
    std::chrono::milliseconds HeaderTimeout{60000};
    std::chrono::milliseconds LongTimeout{300000};
    std::chrono::milliseconds IdleConnTimeout{50000};
};

struct HTTPMaxConns {
    int MaxIdleConns = 100;
    int MaxIdleConnsPerHost = 100;
};

class KestoLimiter;  // upload speed limiter; no caller supplies one

// Configuration of one object-storage client. Made by New(), adjusted by the
// client options, then only read (by any number of request threads).
struct Config {
    std::string Endpoint;
    std::string AccessKeyID;
    std::string AccessKeySecret;
    unsigned RetryTimes = 5;  // kept for completeness: requests are never retried
    std::string UserAgent;
    bool IsDebug = false;
    unsigned Timeout = 60;
    std::string SecurityToken;
    bool IsCname = false;
    kesto::HTTPTimeout HTTPTimeout;
    kesto::HTTPMaxConns HTTPMaxConns;
    bool IsUseProxy = false;
    std::string ProxyHost;
    bool IsAuthProxy = false;
    std::string ProxyUser;
    std::string ProxyPassword;
    bool IsEnableMD5 = false;
    std::int64_t MD5Threshold = 16 * 1024 * 1024;
    bool IsEnableCRC = true;
    int LogLevel = 0;
    // Receives whole formatted lines (without the date lead, which it adds).
    std::function<void(const std::string&)> Logger;
    std::int64_t UploadLimitSpeed = 0;
    std::shared_ptr<KestoLimiter> UploadLimiter;
    std::shared_ptr<kesto::CredentialsProvider> CredentialsProvider;
    std::string LocalAddr;  // interface or address to connect from; empty for any

    // Name pins of the transport, "host:port:address" each (like a hosts-file
    // entry for one port); empty in production, used by tests and split DNS.
    std::vector<std::string> ResolveOverrides;
    // Trust anchors for https; empty means the system's certificate store.
    std::string CAFile;
    // Polled while a request runs; true ends it with an error. Lets the owner's
    // shutdown end requests in flight instead of waiting out the time-outs.
    std::function<bool()> Cancelled;
    // Largest response body read into memory (listings and error bodies).
    std::size_t MaxResponseBody = 16 * 1024 * 1024;

    // Writes "[tag]" + text through Logger when level <= LogLevel. Levels 1..4.
    void WriteLog(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    std::unique_ptr<Credentials> GetCredentials() const;
};

// A new configuration with the documented defaults and a provider reading its
// own key fields at each request.
std::shared_ptr<Config> getDefaultKestoConfig();

struct sysInfo {
    std::string name;
    std::string release;
    std::string machine;
};

// Runs `uname -s`, `-r`, `-m` (no shell). Falls back to "darwin", "-", "amd64".
sysInfo getSysInfo();
// "kesto-cpp/<version> (<name>/<release>/<machine>;<compiler>)".
std::string userAgent();

}  // namespace kesto
