/*
 * Keeps two binary prefix tries, one for 4-byte and one for 16-byte addresses, mapping prefixes to
 * peers. Insert and RemoveByPeer rebuild a root under the exclusive lock, and the lookups read
 * under the shared lock. Each node stores its address bytes and prefix length, and the first bit
 * past the prefix chooses its child. A lookup keeps the deepest peer whose prefix matches, giving
 * a longest-prefix match.
 */
#include "mirel/tunnel/allowed_ips.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "mirel/base/bytes.h"

namespace mirel {
namespace {

// Counts the equal leading bits of two big-endian addresses. A 16-byte address adds 64 only when
// its first halves are equal, and identical addresses give 32 or 128.
unsigned commonBitsRaw(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    if (length == 4)
        return static_cast<unsigned>(std::countl_zero(loadBe32(a) ^ loadBe32(b)));
    const std::uint64_t x = loadBe64(a) ^ loadBe64(b);
    if (x != 0)
        return static_cast<unsigned>(std::countl_zero(x));
    return 64 + static_cast<unsigned>(std::countl_zero(loadBe64(a + 8) ^ loadBe64(b + 8)));
}

unsigned choose(const trieEntry& node, const std::uint8_t* ip) {
    return (ip[node.bit_at_byte] >> node.bit_at_shift) & 1u;
}

std::unique_ptr<trieEntry> makeNode(const std::uint8_t* ip, std::size_t length, unsigned cidr,
                                    peerStruct* peer) {
    auto node = std::make_unique<trieEntry>();
    std::memcpy(node->bits, ip, length);
    node->length = static_cast<unsigned>(length);
    node->peer = peer;
    node->cidr = cidr;
    node->bit_at_byte = cidr / 8;
    // The child-choosing bit is the first one past the prefix. For example, cidr 20 gives byte 2,
    // shift 3, which is the fifth bit from the top of byte 2.
    node->bit_at_shift = 7 - (cidr % 8);
    return node;
}

std::unique_ptr<trieEntry> insert(std::unique_ptr<trieEntry> node, const std::uint8_t* ip,
                                  std::size_t length, unsigned cidr, peerStruct* peer) {
    if (!node)
        return makeNode(ip, length, cidr, peer);
    const unsigned common = commonBitsRaw(node->bits, ip, length);
    // The new prefix lies inside this node's prefix. An equal length replaces the peer; a longer
    // one descends into the child chosen by its next bit.
    if (node->cidr <= cidr && common >= node->cidr) {
        if (node->cidr == cidr) {
            node->peer = peer;
            return node;
        }
        const unsigned bit = choose(*node, ip);
        node->child[bit] = insert(std::move(node->child[bit]), ip, length, cidr, peer);
        return node;
    }
    auto newNode = makeNode(ip, length, cidr, peer);
    const unsigned c = common < cidr ? common : cidr;
    if (c == cidr) {
        const unsigned bit = choose(*newNode, node->bits);
        newNode->child[bit] = std::move(node);
        return newNode;
    }
    // Otherwise the prefixes diverge at bit c. A peerless branch node of length c then holds both,
    // each on the side its bit at c selects.
    auto parent = makeNode(ip, length, c, nullptr);
    const unsigned bit = choose(*parent, ip);
    parent->child[bit] = std::move(newNode);
    parent->child[bit ^ 1u] = std::move(node);
    return parent;
}

peerStruct* lookup(const trieEntry* node, const std::uint8_t* ip, std::size_t length) {
    peerStruct* found = nullptr;
    // The walk stops at the first node whose prefix the address leaves. Peerless branch nodes pass
    // through without changing the match.
    while (node && commonBitsRaw(node->bits, ip, length) >= node->cidr) {
        if (node->peer)
            found = node->peer;
        // A host route (cidr 32 or 128) puts bit_at_byte at the address length, so the walk ends
        // before reading past the address.
        if (node->bit_at_byte == length)
            break;
        node = node->child[choose(*node, ip)].get();
    }
    return found;
}

std::unique_ptr<trieEntry> removeByPeer(std::unique_ptr<trieEntry> node, const peerStruct* peer) {
    if (!node)
        return nullptr;
    node->child[0] = removeByPeer(std::move(node->child[0]), peer);
    node->child[1] = removeByPeer(std::move(node->child[1]), peer);
    // Children are pruned first. A matching node with no children then disappears entirely.
    if (node->peer != peer)
        return node;
    node->peer = nullptr;
    if (node->child[0])
        return std::move(node->child[0]);
    return std::move(node->child[1]);
}

// Iterative teardown: a deep IPv6 trie must not recurse once per level in destructors.
void destroy(std::unique_ptr<trieEntry> root) {
    std::unique_ptr<trieEntry> stack[260];
    int top = 0;
    if (root)
        stack[top++] = std::move(root);
    while (top > 0) {
        std::unique_ptr<trieEntry> node = std::move(stack[--top]);
        for (auto& child : node->child)
            if (child && top < 259)
                stack[top++] = std::move(child);
    }
}

}  // namespace

unsigned commonBits(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if ((a.size() != 4 && a.size() != 16) || b.size() < a.size())
        throw std::logic_error("Wrong size bit string");
    return commonBitsRaw(a.data(), b.data(), a.size());
}

allowedIpsStruct::~allowedIpsStruct() {
    Reset();
}

void allowedIpsStruct::Insert(std::span<const std::uint8_t> ip, unsigned cidr, peerStruct* peer) {
    if (ip.size() != 4 && ip.size() != 16)
        throw std::logic_error("inserting unknown address type");
    // The prefix length is bounded by the address width of 32 or 128 bits, so bit_at_byte never
    // exceeds the address length.
    if (cidr > 8 * ip.size())
        throw std::logic_error("prefix length out of range");
    std::unique_lock lock(mutex_);
    auto& root = ip.size() == 4 ? IPv4_ : IPv6_;
    root = insert(std::move(root), ip.data(), ip.size(), cidr, peer);
}

peerStruct* allowedIpsStruct::LookupIPv4(std::span<const std::uint8_t, 4> ip) const {
    std::shared_lock lock(mutex_);
    return lookup(IPv4_.get(), ip.data(), 4);
}

peerStruct* allowedIpsStruct::LookupIPv6(std::span<const std::uint8_t, 16> ip) const {
    std::shared_lock lock(mutex_);
    return lookup(IPv6_.get(), ip.data(), 16);
}

void allowedIpsStruct::RemoveByPeer(const peerStruct* peer) {
    std::unique_lock lock(mutex_);
    IPv4_ = removeByPeer(std::move(IPv4_), peer);
    IPv6_ = removeByPeer(std::move(IPv6_), peer);
}

void allowedIpsStruct::Reset() {
    std::unique_lock lock(mutex_);
    // The destructor calls Reset too, so both tries are always freed by the iterative teardown
    // under the exclusive lock.
    destroy(std::move(IPv4_));
    destroy(std::move(IPv6_));
}

}  // namespace mirel
