/*
 * Converts between IPv4 values and text for the tunnel settings: masks from prefix lengths, dotted
 * and slash text, and the two parsers. The parsers write a readable error only when given an error
 * pointer.
 */
#include "platform/tunnel/ipv4_prefix.h"

#include "mirel/base/shown_text.h"
#include "mirel/base/util.h"

namespace mirel::platform {

std::uint32_t prefixMask(int length) {
    // A length of 0 or less gives the empty mask without calling ipv4PrefixMask.
    return length <= 0 ? 0 : ipv4PrefixMask(static_cast<unsigned>(length));
}

std::string dottedMask(int length) {
    return ipv4Text(prefixMask(length));
}

Ipv4Prefix Ipv4Prefix::network() const {
    return {address & prefixMask(length), length};
}
std::string Ipv4Prefix::addressText() const {
    return ipv4Text(address);
}
std::string Ipv4Prefix::text() const {
    return ipv4Text(address) + "/" + std::to_string(length);
}

std::optional<std::uint32_t> parseIpv4Address(std::string_view text, std::string* error) {
    // The one whole-text check of the agent and the helper.
    const auto address = ipv4AddressValue(text);
    if (!address && error)
        *error = "invalid IPv4 address \"" + shownText(text) + "\"";
    return address;
}

std::optional<Ipv4Prefix> parseIpv4Prefix(std::string_view text, std::string* error, int shortest) {
    const auto prefix = parseIpPrefix(text);
    // An IPv6 prefix gets the same error. `shortest` changes only the message, and shorter lengths
    // are still returned.
    if (!prefix || prefix->address.size != 4) {
        if (error)
            *error = "\"" + shownText(text) + "\" is not of the form a.b.c.d/len (len " +
                     std::to_string(shortest) + " to 32, no leading zero)";
        return std::nullopt;
    }
    return Ipv4Prefix{prefix->address.ipv4(), static_cast<int>(prefix->length)};
}

}  // namespace mirel::platform
