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

bool isIpv4Address(std::string_view text) {
    const std::string copy(text);
    in_addr v4;
    return ::inet_pton(AF_INET, copy.c_str(), &v4) == 1;
}

bool isIpAddress(std::string_view text) {
    const std::string copy(text);
    in6_addr v6;
    return isIpv4Address(text) || ::inet_pton(AF_INET6, copy.c_str(), &v6) == 1;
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
