/*
 * Creates, writes, reads and checks one run's values and turns them into the access server's
 * tunnel parameters. random() draws fresh keys and credentials from a generator seeded from the
 * device. toJson() writes them, and fromJson(), also reached through fromFile(), reads them back,
 * rejecting values outside the shape random() produces. accessServerParams() files the data keys
 * under slots derived from their indexes and takes the third key as the sending one.
 */
#include "tools/road/road_values.h"

#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

namespace mirel::sim {
namespace {

using nlohmann::json;

// Keys are 16 characters long, there are five data keys, and the one at position 2 (the third) is
// the key both ends send with.
constexpr std::size_t kKeyLength = 16;
constexpr std::size_t kKeyCount = 5;
constexpr std::size_t kSendingKey = 2;

std::string randomText(std::mt19937_64& random) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // sizeof counts the terminating NUL, so subtracting 2 gives the last character's index: 62
    // characters, indexes 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string text;
    for (std::size_t i = 0; i < kKeyLength; ++i) text += kAlphabet[pick(random)];
    return text;
}

// Accepts exactly 16 bytes, each from '!' (0x21) to '~' (0x7e), so blanks and control characters
// fail.
bool plainKey(const std::string& key) {
    if (key.size() != kKeyLength)
        return false;
    for (unsigned char c : key)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

// A credential that survives a header line unchanged (the token is trimmed by the client).
bool plainCredential(const std::string& text) {
    // Same byte range as plainKey, but for any length above zero.
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

}  // namespace

roadValues roadValues::random(std::string serverIp, std::string serverPort, std::string tunnelIp,
                              std::vector<std::string> routes) {
    std::random_device device;
    // Two device draws fill the 64-bit seed: the first is shifted into the high half, and the
    // second is XORed into the low half.
    std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device());
    roadValues v;
    v.serverIp = std::move(serverIp);
    v.serverPort = std::move(serverPort);
    v.tunnelIp = std::move(tunnelIp);
    v.routes = std::move(routes);
    // Tunnel ids fall between 1 and 0xffffff and are never 0.
    v.tunnelId = static_cast<std::uint32_t>(
        std::uniform_int_distribution<std::uint32_t>(1, 0xffffff)(random));
    v.challengeKey = randomText(random);
    // Five consecutive indexes from a random start, as a controller rotates them.
    const std::int64_t first = std::uniform_int_distribution<std::int64_t>(0, 10000)(random);
    // Indexes run from first to first + 4; a start of 250 gives 250 to 254.
    for (std::size_t i = 0; i < kKeyCount; ++i)
        v.keys.push_back({randomText(random), first + static_cast<std::int64_t>(i)});
    // The key id is "STS." plus 16 characters, the secret is 32 characters and the token is 48.
    v.asKeyId = "STS." + randomText(random);
    v.asKeySecret = randomText(random) + randomText(random);
    v.stsToken = randomText(random) + randomText(random) + randomText(random);
    return v;
}

std::string roadValues::toJson() const {
    json keyList = json::array();
    for (const auto& key : keys) keyList.push_back({{"encKey", key.encKey}, {"index", key.index}});
    json doc{{"serverIp", serverIp}, {"serverPort", serverPort}, {"tunnelIp", tunnelIp},
             {"routes", routes},     {"tunnelId", tunnelId},     {"challengeKey", challengeKey},
             {"keys", keyList},      {"asKeyId", asKeyId},       {"asKeySecret", asKeySecret},
             {"stsToken", stsToken}};
    // "dnsServers" is written only when non-empty; a file without it means the controller's
    // defaults.
    if (!dnsServers.empty())
        doc["dnsServers"] = dnsServers;
    return doc.dump(1);
}

std::optional<roadValues> roadValues::fromJson(std::string_view text, std::string* error) {
    auto fail = [error](const std::string& why) -> std::optional<roadValues> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // it fails here instead of throwing.
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object())
        return fail("not a JSON object");
    roadValues v;
    // at() throws on a missing field and get<>() on a wrong type; both land in the catch below.
    try {
        v.serverIp = doc.at("serverIp").get<std::string>();
        v.serverPort = doc.at("serverPort").get<std::string>();
        v.tunnelIp = doc.at("tunnelIp").get<std::string>();
        v.routes = doc.at("routes").get<std::vector<std::string>>();
        v.tunnelId = doc.at("tunnelId").get<std::uint32_t>();
        v.challengeKey = doc.at("challengeKey").get<std::string>();
        for (const auto& key : doc.at("keys"))
            v.keys.push_back(
                {key.at("encKey").get<std::string>(), key.at("index").get<std::int64_t>()});
        v.asKeyId = doc.at("asKeyId").get<std::string>();
        v.asKeySecret = doc.at("asKeySecret").get<std::string>();
        v.stsToken = doc.at("stsToken").get<std::string>();
        if (doc.contains("dnsServers"))
            v.dnsServers = doc.at("dnsServers").get<std::vector<std::string>>();
    } catch (const json::exception& e) {
        return fail(std::string("missing or mistyped field: ") + e.what());
    }
    // The checks run in order once every field is read, and the first failing one's reason is
    // returned.
    if (!plainKey(v.challengeKey))
        return fail("challengeKey must be 16 printable ASCII characters");
    if (v.keys.size() != kKeyCount)
        return fail("keys must hold five entries");
    for (const auto& key : v.keys) {
        if (!plainKey(key.encKey))
            return fail("every encKey must be 16 printable ASCII characters");
        // A negative index would give a negative remainder in accessServerParams and so a slot
        // outside 1 to 255.
        if (key.index < 0)
            return fail("key indexes must not be negative");
    }
    if (!plainCredential(v.asKeyId) || !plainCredential(v.asKeySecret) ||
        !plainCredential(v.stsToken))
        return fail("asKeyId, asKeySecret and stsToken must be printable ASCII without blanks");
    for (const auto& server : v.dnsServers)
        if (server.empty() || server.find(',') != std::string::npos)
            return fail("every DNS server must be a non-empty text without a comma");
    return v;
}

std::optional<roadValues> roadValues::fromFile(const std::string& path, std::string* error) {
    // An unreadable path fails with "cannot read"; otherwise the whole file is read and handed to
    // fromJson.
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = "cannot read " + path;
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return fromJson(text.str(), error);
}

tunnelInfo roadValues::accessServerParams() const {
    tunnelInfo info;
    info.ServerIp = serverIp;
    info.ServerPort = serverPort;
    info.RouteEntries = routes;
    // The tunnel address gets a /32 prefix: one host.
    info.TunnelIp = tunnelIp + "/32";
    info.TunnelPort = "0";
    info.ZantivpnKey = challengeKey;
    info.ZantivpnId = tunnelId;
    for (const auto& key : keys) {
        // The slot is index % 255 + 1, so 1 to 255; index 300 gives 45 + 1 = 46. Indexes 255 apart
        // share a slot, and the later key wins. The stored string is the 16 characters followed by
        // their reverse, 32 in all.
        const auto slot = static_cast<std::size_t>(key.index % 255 + 1);
        info.TunnelKeys[slot] = key.encKey + std::string(key.encKey.rbegin(), key.encKey.rend());
    }
    // With fewer than three keys, TunnelKeyIndex stays as tunnelInfo sets it; random() and
    // fromJson() always give five.
    if (keys.size() > kSendingKey)
        info.TunnelKeyIndex = static_cast<std::uint8_t>(keys[kSendingKey].index % 255 + 1);
    return info;
}

}  // namespace mirel::sim
