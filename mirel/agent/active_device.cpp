#include "mirel/agent/active_device.h"

#include <cctype>
#include <optional>

namespace mirel {
namespace {

constexpr std::string_view kLabel = "interfaces: ";
constexpr std::string_view kHardware = "(Hardware Port: ";
constexpr std::string_view kDevice = ", Device: ";

struct serviceMatch {
    std::string_view service;
    std::string_view device;
    std::size_t end;  // first byte after the match
};

// One match of "\([0-9]*\) (.*)\n\(Hardware Port: .*, Device: (.*)\)" starting at
// `p`, where "." is any byte but a line feed and every "*" is greedy.
std::optional<serviceMatch> matchAt(std::string_view text, std::size_t p) {
    if (text[p] != '(')
        return std::nullopt;
    std::size_t q = p + 1;
    while (q < text.size() && std::isdigit(static_cast<unsigned char>(text[q]))) ++q;
    if (text.substr(q, 2) != ") ")
        return std::nullopt;
    q += 2;
    const std::size_t lineEnd = text.find('\n', q);
    if (lineEnd == std::string_view::npos)
        return std::nullopt;
    const std::size_t second = lineEnd + 1;
    if (text.substr(second, kHardware.size()) != kHardware)
        return std::nullopt;
    const std::size_t restStart = second + kHardware.size();
    std::size_t restEnd = text.find('\n', restStart);
    if (restEnd == std::string_view::npos)
        restEnd = text.size();
    const std::string_view rest = text.substr(restStart, restEnd - restStart);
    // Greedy: the device runs to the last ')' of the line, and the port text
    // takes everything up to the last ", Device: " that still leaves room for it.
    const std::size_t close = rest.rfind(')');
    if (close == std::string_view::npos || close < kDevice.size())
        return std::nullopt;
    const std::size_t device = rest.rfind(kDevice, close - kDevice.size());
    if (device == std::string_view::npos)
        return std::nullopt;
    const std::size_t deviceStart = device + kDevice.size();
    return serviceMatch{text.substr(q, lineEnd - q), rest.substr(deviceStart, close - deviceStart),
                        restStart + close + 1};
}

}  // namespace

std::string activeServices(std::string_view interfaces, std::string_view listing) {
    if (interfaces.size() <= kLabel.size())
        return {};
    const std::string_view active = interfaces.substr(kLabel.size());
    std::string result;
    std::size_t p = 0;
    while ((p = listing.find('(', p)) != std::string_view::npos) {
        const auto match = matchAt(listing, p);
        if (!match) {
            ++p;
            continue;
        }
        p = match->end;
        if (match->device.empty())
            continue;
        if (active.find(match->device) == std::string_view::npos)
            continue;
        if (!result.empty())
            result += "$;^";
        result += match->service;
    }
    return result;
}

}  // namespace mirel
