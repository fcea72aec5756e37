#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>

namespace mirel {

class peerStruct;

// One node of the path-compressed binary prefix trie.
struct trieEntry {
    unsigned cidr = 0;
    std::unique_ptr<trieEntry> child[2];
    std::uint8_t bits[16] = {};  // 4 bytes used for IPv4
    unsigned length = 4;         // bytes of `bits` in use: 4 or 16
    peerStruct* peer = nullptr;
    unsigned bit_at_byte = 0;
    unsigned bit_at_shift = 7;
};

// Leading bits in which two addresses of equal length (4 or 16 bytes) agree.
// Throws std::logic_error("Wrong size bit string") for any other length.
unsigned commonBits(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Maps address prefixes to the peer that serves them: one trie for IPv4 and
// one for IPv6, longest prefix wins. Every method takes the read-write lock
// itself, so all are thread-safe; lookups run in parallel and allocate nothing.
class allowedIpsStruct {
  public:
    allowedIpsStruct() = default;
    ~allowedIpsStruct();
    allowedIpsStruct(const allowedIpsStruct&) = delete;
    allowedIpsStruct& operator=(const allowedIpsStruct&) = delete;

    // `ip` is the network address (bits beyond `cidr` zero), 4 or 16 bytes.
    // Throws std::logic_error("inserting unknown address type") for another length.
    // REQUIRES: cidr <= 8 * ip.size().
    void Insert(std::span<const std::uint8_t> ip, unsigned cidr, peerStruct* peer);
    peerStruct* LookupIPv4(std::span<const std::uint8_t, 4> ip) const;
    peerStruct* LookupIPv6(std::span<const std::uint8_t, 16> ip) const;
    void RemoveByPeer(const peerStruct* peer);
    void Reset();

    // For tests: the root node of a family (nullptr when empty). Unlocked.
    const trieEntry* rootForTest(bool ipv6) const { return ipv6 ? IPv6_.get() : IPv4_.get(); }

  private:
    std::unique_ptr<trieEntry> IPv4_;
    std::unique_ptr<trieEntry> IPv6_;
    mutable std::shared_mutex mutex_;
};

}  // namespace mirel
