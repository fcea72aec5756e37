#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "mirel/base/chan.h"

namespace mirel {

// Link events of the tunnel interface (bit values).
enum tunEvent : int {
    eventInterfaceUp = 1,
    eventInterfaceDown = 2,
    eventMtuChanged = 4,
};

struct tunIoResult {
    std::size_t size = 0;
    std::error_code error;
};

// The tunnel interface as the device sees it: IP packets in and out, its name
// and MTU. Buffer convention: the packet starts at `offset`; the 4 bytes before
// it are the adapter's header slot (address family), so callers leave them free.
//
// Read runs on the device's one tun reader and Write on the peer's one in-order
// receiver; Close may run at any time from another task and wakes a waiting Read.
class tunDevice {
  public:
    virtual ~tunDevice() = default;

    // Closes the descriptor and ends the link listener. Later reads fail. Idempotent.
    virtual std::error_code Close() = 0;
    // Link events (capacity 10). The listener never waits on it: when nobody
    // reads and it is full, new events are dropped.
    virtual Chan<int>& Events() = 0;
    // The descriptor, -1 when there is none.
    virtual int File() const = 0;
    // Writes what Write held back to join into larger writes (by default
    // nothing). The in-order receiver calls it whenever its queue runs empty.
    virtual std::error_code Flush() { return {}; }
    // The interface MTU.
    virtual std::error_code MTU(int& mtu) = 0;
    virtual std::error_code Name(std::string& name) = 0;
    // Reads one packet into buffer[offset, end). With `wait` false, returns
    // resource_unavailable_try_again at once when no packet is pending; with
    // `wait` true, waits until one is or the adapter closes.
    // REQUIRES: offset >= 4.
    virtual tunIoResult Read(std::span<std::uint8_t> buffer, std::size_t offset, bool wait) = 0;
    // Writes the packet buffer[offset, end) after filling the header slot, or
    // holds a copy back for the next Flush. Returns the count including the 4
    // header bytes; an error may belong to held-back packets written now.
    // REQUIRES: offset >= 4 and buffer.size() > offset.
    virtual tunIoResult Write(std::span<std::uint8_t> buffer, std::size_t offset) = 0;
};

// Writes the 4-byte address-family header in front of the packet at `offset`:
// three zero bytes and 30 for IPv6 (version nibble 6), else 2.
inline void writeFamilyHeader(std::span<std::uint8_t> buffer, std::size_t offset) {
    buffer[offset - 4] = buffer[offset - 3] = buffer[offset - 2] = 0;
    buffer[offset - 1] = (buffer[offset] >> 4) == 6 ? 30 : 2;
}

}  // namespace mirel
