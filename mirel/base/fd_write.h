#pragma once

#include <sys/types.h>

#include <string_view>

namespace mirel {

// Writes all of `data` to a blocking descriptor, retrying interrupted and
// short writes. False when a write fails or writes nothing (errno tells why).
bool writeAll(int fd, std::string_view data);
// The same from `offset` on (pwrite): the descriptor's own offset stays.
bool writeAllAt(int fd, std::string_view data, off_t offset);

}  // namespace mirel
