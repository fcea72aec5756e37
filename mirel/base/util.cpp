#include "mirel/base/util.h"

#include <arpa/inet.h>
#include <uuid/uuid.h>

#include <algorithm>

#include "mirel/base/json_writer.h"
#include "mirel/base/logger.h"

namespace mirel {

std::string formatBytes(std::int64_t count) {
    if (count < 1024)
        return std::to_string(count) + "B";
    if (count < 1048576)
        return formatFloat64(static_cast<double>(count) / 1024.0) + "KB";
    return std::to_string(count / 1048576) + "MB";
}

std::string generateUUID() {
    uuid_t id;
    uuid_generate_time(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

std::string generateUrlFromKesto(std::string_view endpoint, std::string_view bucket,
                                 std::string_view object) {
    const auto first = endpoint.find("//");
    if (first == std::string_view::npos ||
        endpoint.find("//", first + 2) != std::string_view::npos) {
        logMessage(LogError, "Wrong format of kesto endpoint");
        return {};
    }
    std::string url(endpoint.substr(0, first));
    url += "//";
    url += bucket;
    url += '.';
    url += endpoint.substr(first + 2);
    url += '/';
    url += object;
    return url;
}

namespace {

// Parses `text` as a whole into `bytes` (4 for IPv4, 16 for IPv6); the
// family, or 0 when it is no address literal. Only an address's characters are
// taken, so inet_pton, which reads up to a NUL, judges all of the text.
int parseAddress(std::string_view text, unsigned char (&bytes)[16]) {
    constexpr std::string_view kIpv6Characters = "0123456789abcdefABCDEF.:";
    if (text.empty() || text.size() > 45 ||
        text.find_first_not_of(kIpv6Characters) != std::string_view::npos)
        return 0;
    const std::string copy(text);
    if (text.size() <= 15 && ::inet_pton(AF_INET, copy.c_str(), bytes) == 1)
        return AF_INET;
    return ::inet_pton(AF_INET6, copy.c_str(), bytes) == 1 ? AF_INET6 : 0;
}

std::string ipv4Refusal(const unsigned char* a) {
    if (a[0] == 0)
        return "an address of \"this network\" (0.0.0.0/8)";
    if (a[0] == 127)
        return "a loopback address";
    if (a[0] >= 224 && a[0] <= 239)
        return "a multicast address";
    if (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255)
        return "the broadcast address";
    return {};
}

}  // namespace

std::optional<std::uint32_t> ipv4AddressValue(std::string_view text) {
    unsigned char bytes[16];
    if (parseAddress(text, bytes) != AF_INET)
        return std::nullopt;
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

bool isIpv4Address(std::string_view text) {
    return ipv4AddressValue(text).has_value();
}

bool isIpAddress(std::string_view text) {
    unsigned char bytes[16];
    return parseAddress(text, bytes) != 0;
}

std::string dnsServerRefusal(std::string_view text) {
    unsigned char bytes[16] = {};
    const int family = parseAddress(text, bytes);
    if (family == 0)
        return "not an IP address";
    if (family == AF_INET)
        return ipv4Refusal(bytes);
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped, mapped + 12, bytes))
        return ipv4Refusal(bytes + 12);
    if (bytes[0] == 0xff)
        return "a multicast address";
    if (std::all_of(bytes, bytes + 15, [](unsigned char b) { return b == 0; }))
        return bytes[15] == 0   ? "the unspecified address (::)"
               : bytes[15] == 1 ? "a loopback address"
                                : "";
    return {};
}

std::vector<std::string> removeInvalidIp(const std::vector<std::string>& list) {
    std::vector<std::string> valid;
    std::copy_if(list.begin(), list.end(), std::back_inserter(valid),
                 [](const std::string& entry) { return isIpAddress(entry); });
    return valid;
}

std::vector<std::string> appendDeduplicateElement(std::vector<std::string> list,
                                                  const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
    return list;
}

}  // namespace mirel
