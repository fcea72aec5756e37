#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "kesto/body.h"
#include "kesto/config.h"
#include "kesto/errors.h"
#include "kesto/url_maker.h"

namespace mirel::http {
class Transport;
}

namespace kesto {

// The connection of one client: turns each operation into exactly one HTTP
// exchange (plus same-host redirects), signed, with the CRC-64 of the body
// computed while it is sent. Never retries.
//
// Thread-safe: after init() it holds only read-only state and a connection
// pool that libcurl shares under locks, so any number of threads may call Do().
class Conn {
  public:
    Conn(std::shared_ptr<const Config> config, urlMaker url);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Sets up the transport; fails only for an unusable proxy address.
    Error init();

    // One request. `response` is filled whenever an answer arrived (also with
    // status errors); it stays untouched when the send failed.
    Error Do(const std::string& method, const std::string& bucketName,
             const std::string& objectName, const Params& params,
             const std::map<std::string, std::string>& headers, Body* data, std::uint64_t initCRC,
             Response* response) const;

    const Config& config() const { return *config_; }
    const urlMaker& url() const { return url_; }

  private:
    Error doRequest(const std::string& method, const std::string& url, const std::string& resource,
                    const std::map<std::string, std::string>& headers, Body* data,
                    std::uint64_t initCRC, Response* response) const;

    std::shared_ptr<const Config> config_;
    urlMaker url_;
    std::unique_ptr<mirel::http::Transport> transport_;
};

// "Mon, 02 Jan 2006 15:04:05 GMT" for the current time.
std::string httpDate();

}  // namespace kesto
