#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mirel::sim {

// The client's routes as the access server knows them: the IPv4 prefixes the
// controller hands the client, and the only destinations the server forwards
// for it. A packet out of the tunnel to any other address is not the client's
// to send, and a gateway drops it.
class ClientRoutes {
  public:
    // `entries` as the controller writes them ("a.b.c.d/len"). One that does not
    // read so, in full, is left out and named in `ignored`.
    explicit ClientRoutes(const std::vector<std::string>& entries,
                          std::vector<std::string>* ignored = nullptr);

    // True when `packet` is IPv4 with a whole header and its destination lies
    // in one of the prefixes.
    bool carries(std::span<const std::uint8_t> packet) const;
    std::size_t size() const { return prefixes_.size(); }

  private:
    struct Prefix {
        std::uint32_t network = 0;
        std::uint32_t mask = 0;
    };
    std::vector<Prefix> prefixes_;
};

}  // namespace mirel::sim
