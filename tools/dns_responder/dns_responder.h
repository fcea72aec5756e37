#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mirel/base/signal.h"
#include "mirel/base/unique_fd.h"
#include "tools/dns_responder/dns_message.h"

namespace mirel::sim {

// A DNS server for the road, in the access server's namespace: it answers A
// questions for a few names on UDP at each of its addresses (the DNS servers
// the controller pushes), so a name resolved while connected shows which
// server answered and, by the address that asked, whether the question came
// through the tunnel or around it. Names it does not know get "no such name".
// Malformed datagrams are ignored.
//
// Binds in the network namespace of the constructing thread and serves on a
// thread of its own until destroyed. Thread-safe.
class DnsResponder {
  public:
    struct Options {
        std::vector<std::string> addresses;        // dotted IPv4, each bound on `port`
        std::map<std::string, std::string> names;  // lower-case name -> dotted IPv4 answer
        std::uint16_t port = 53;
        // One line per answer: "dns: SERVER answered NAME A ADDRESS to CLIENT"
        // (or "...: no such name ..."). Called on the serving thread; may be empty.
        std::function<void(const std::string& line)> log;
    };

    // Throws std::runtime_error naming the address that cannot be bound.
    explicit DnsResponder(Options options);
    ~DnsResponder();
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    // Questions answered at `address` so far (any name, any outcome).
    int answered(const std::string& address) const;

  private:
    void serve();
    void answerOne(std::size_t socket);

    const Options options_;
    std::vector<UniqueFd> sockets_;  // one per address, in the options' order
    std::vector<std::atomic<int>> counts_;
    Signal stop_;
    std::thread thread_;
};

// Asks `server` for the A record of `name` from the calling thread's network
// namespace and waits up to `timeout` for its answer.
dnsAnswer askDns(const std::string& server, const std::string& name,
                 std::chrono::milliseconds timeout, std::uint16_t port = 53);

}  // namespace mirel::sim
