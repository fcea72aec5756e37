#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// "512B", "1.5KB", "1MB": bytes below 1 KiB as they are, then KiB with the
// shortest fraction, then whole MiB (remainder dropped).
std::string formatBytes(std::int64_t count);

// A new time-based (version 1) UUID in canonical lower-case text form.
std::string generateUUID();

// Address of an object on its bucket's virtual host: "scheme://bucket.host/object".
// Empty (and an error line) when `endpoint` does not hold exactly one "//".
std::string generateUrlFromKesto(std::string_view endpoint, std::string_view bucket,
                                 std::string_view object);

bool isIpAddress(std::string_view text);
bool isIpv4Address(std::string_view text);

// The entries that are textual IPv4 or IPv6 addresses, in order, duplicates kept.
std::vector<std::string> removeInvalidIp(const std::vector<std::string>& list);

// `list` with `item` appended unless an equal entry is already there.
std::vector<std::string> appendDeduplicateElement(std::vector<std::string> list,
                                                  const std::string& item);

}  // namespace mirel
