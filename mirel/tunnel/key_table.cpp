/*
 * Rebuilds the key slots from strings while holding the writer lock, and publishes each new key
 * with a release store that pairs with the acquire load in get(). A replaced key is never freed
 * here: it stays in owned_, so pointers readers already hold remain valid.
 */
#include "mirel/tunnel/key_table.h"

#include <cstring>

#include "mirel/base/logger.h"

namespace mirel {

KeyTable::~KeyTable() = default;

void KeyTable::update(const std::array<std::string, kTunnelKeySlots>& keyStrings) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < kTunnelKeySlots; ++i) {
        if (keyStrings[i].empty())
            continue;
        std::string error;
        auto key = TunnelKey::fromString(keyStrings[i], &error);
        if (!key) {
            logMessage(LogError, "Zantivpn: Cannot build tunnel key -- " + error);
            replace(i, nullptr);
            continue;
        }
        const TunnelKey* current = get(static_cast<std::uint8_t>(i));
        // An unchanged key keeps its pointer, so a refresh that repeats the same strings adds
        // nothing to owned_.
        if (current && std::memcmp(current->data(), key->data(), TunnelKey::kSize) == 0)
            continue;
        replace(i, std::make_unique<TunnelKey>(*key));
    }
}

void KeyTable::replace(std::size_t slot, std::unique_ptr<TunnelKey> key) {
    const TunnelKey* raw = key.get();
    if (key)
        owned_.push_back(std::move(key));
    // The key is moved into owned_ before the store, so no reader can ever see a pointer that the
    // table does not own.
    slots_[slot].store(raw, std::memory_order_release);
}

}  // namespace mirel
