/*
 * Runs the UDP responder and its one-shot client. The constructor binds one nonblocking socket per
 * configured address, in order, then starts a thread that polls them all together with the stop
 * signal. For each readable socket, answerOne reads one datagram, answers it from the names map
 * and counts it. The destructor closes the stop signal and joins the thread before the sockets are
 * destroyed. askDns sends one dnsQueryA question on a connected socket and reads one reply through
 * readDnsAnswer.
 */
#include "tools/dns_responder/dns_responder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace mirel::sim {
namespace {

// std::nullopt when the text is not dotted IPv4; the port is stored in network order.
std::optional<sockaddr_in> socketAddress(const std::string& address, std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1)
        return std::nullopt;
    return at;
}

std::string addressText(const sockaddr_in& at) {
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &at.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

DnsResponder::DnsResponder(Options options)
    : options_(std::move(options)), counts_(options_.addresses.size()) {
    for (const auto& address : options_.addresses) {
        const auto at = socketAddress(address, options_.port);
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        // Any failure throws before the thread starts.
        if (!at || !fd ||
            ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*at), sizeof *at) != 0)
            throw std::runtime_error("dns responder: cannot listen on " + address + ":" +
                                     std::to_string(options_.port) + ": " + std::strerror(errno));
        sockets_.push_back(std::move(fd));
    }
    // Started last, once sockets_ is complete, because serve reads it without a lock.
    thread_ = std::thread([this] { serve(); });
}

DnsResponder::~DnsResponder() {
    stop_.close();
    thread_.join();
}

// Linear search; the first match wins, and an unknown address gives 0.
int DnsResponder::answered(const std::string& address) const {
    for (std::size_t i = 0; i < options_.addresses.size(); ++i)
        if (options_.addresses[i] == address)
            return counts_[i].load();
    return 0;
}

void DnsResponder::serve() {
    std::vector<pollfd> ready;
    // pollfd i belongs to socket i; the stop signal comes last, so the loop over sockets_.size()
    // below leaves it out.
    for (const auto& fd : sockets_) ready.push_back({fd.get(), POLLIN, 0});
    ready.push_back({stop_.fd(), POLLIN, 0});
    while (!stop_.closed()) {
        for (auto& entry : ready) entry.revents = 0;
        // The 200 ms limit makes the loop recheck stop_.closed(); timeouts and poll errors simply
        // loop again.
        if (::poll(ready.data(), ready.size(), 200) <= 0)
            continue;
        for (std::size_t i = 0; i < sockets_.size(); ++i)
            if (ready[i].revents & POLLIN)
                answerOne(i);
    }
}

void DnsResponder::answerOne(std::size_t socket) {
    char buffer[4096];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n = ::recvfrom(sockets_[socket].get(), buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
    // On a nonblocking socket a wake with nothing to read gives -1, and the turn is skipped.
    if (n <= 0)
        return;
    const std::string_view query(buffer, static_cast<std::size_t>(n));
    const auto question = parseDnsQuery(query);
    // Datagrams that are not an acceptable query get no reply and are not counted.
    if (!question)
        return;
    std::optional<std::string> found;
    // dnsReply calls the lookup once; it also records the address in `found` for the log line.
    const std::string reply = dnsReply(query, *question, [&](const std::string& name) {
        const auto it = options_.names.find(name);
        if (it != options_.names.end())
            found = it->second;
        return found;
    });
    // Counted and told before the answer leaves: whoever got it sees both.
    ++counts_[socket];
    if (options_.log) {
        // Three outcomes: unknown name, an A answer, or a known name asked with another type.
        const std::string what = !found ? ": no such name"
                                 : question->type == kDnsTypeA
                                     ? " A " + *found
                                     : " (type " + std::to_string(question->type) + ": none)";
        options_.log("dns: " + options_.addresses[socket] + " answered " + question->name + what +
                     " to " + addressText(from));
    }
    ::sendto(sockets_[socket].get(), reply.data(), reply.size(), 0,
             reinterpret_cast<const sockaddr*>(&from), fromSize);
}

dnsAnswer askDns(const std::string& server, const std::string& name,
                 std::chrono::milliseconds timeout, std::uint16_t port) {
    const auto at = socketAddress(server, port);
    if (!at)
        return {std::nullopt, "\"" + server + "\" is not an IPv4 address"};
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Connected: only the server's own datagrams come back.
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*at), sizeof *at) != 0)
        return {std::nullopt, std::string("cannot reach the server: ") + std::strerror(errno)};
    // A random id lets readDnsAnswer reject a stale reply to an earlier query.
    const auto id = static_cast<std::uint16_t>(std::random_device{}());
    const std::string query = dnsQueryA(id, name);
    if (::send(fd.get(), query.data(), query.size(), 0) < 0)
        return {std::nullopt, std::string("cannot send the question: ") + std::strerror(errno)};
    pollfd ready{fd.get(), POLLIN, 0};
    // Only 1 means readable; 0 (timeout) and -1 (error) both count as no answer.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1)
        return {std::nullopt, "no answer within " + std::to_string(timeout.count()) + " ms"};
    char reply[4096];
    // There is no retransmission: this single datagram decides the outcome.
    const ssize_t n = ::recv(fd.get(), reply, sizeof reply, 0);
    if (n < 0)
        return {std::nullopt, std::string("no answer: ") + std::strerror(errno)};
    return readDnsAnswer(std::string_view(reply, static_cast<std::size_t>(n)), id);
}

}  // namespace mirel::sim
