#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mirel/model/tunnel_info.h"
#include "mirel/tunnel/chacha_cipher.h"

namespace mirel {

// The peer's 256 packet keys, slot by slot.
//
// Readers (the packet tasks) get a slot without any lock: each slot is one
// atomic pointer, so a reader sees the old key or the new one, never a mix.
// A replaced key is retired, not freed, until the table dies, because a worker
// may still be sealing with it; key strings change rarely (a refresh a day), so
// what is retired stays small. All methods are thread-safe.
class KeyTable {
  public:
    KeyTable() = default;
    ~KeyTable();
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;

    // Builds every slot from its key string. A non-empty string of the wrong
    // length leaves its slot empty and logs "Zantivpn: Cannot build tunnel key -- %s".
    // An empty string keeps what the slot had (nothing for a new table).
    void update(const std::array<std::string, kTunnelKeySlots>& keyStrings);

    // The key in `slot`, or nullptr when empty. Valid as long as the table lives.
    const TunnelKey* get(std::uint8_t slot) const {
        return slots_[slot].load(std::memory_order_acquire);
    }

  private:
    void replace(std::size_t slot, std::unique_ptr<TunnelKey> key);

    std::array<std::atomic<const TunnelKey*>, kTunnelKeySlots> slots_{};
    std::mutex mutex_;                                     // writers
    std::vector<std::unique_ptr<const TunnelKey>> owned_;  // current and retired keys
};

}  // namespace mirel
