// The object-store half of roadCloud.
#include <cstdlib>
#include <set>

#include "tools/object_store_sim/object_store_sim.h"
#include "tools/road/road_cloud.h"

namespace mirel::sim {
namespace {

// The value of `name` in a request target's query, or "" when it is absent.
std::string queryValue(const std::string& target, const std::string& name) {
    // Looks only after the first '?' and splits the query at each '&'. It returns what follows
    // "name=" in the first matching entry: "/k?append&position=42" with "position" gives "42",
    // while an entry "position" without '=' does not match.
    const auto question = target.find('?');
    if (question == std::string::npos)
        return {};
    std::size_t start = question + 1;
    // The `<=` lets an empty entry at the end be checked; that entry sets start past the end,
    // which stops the loop.
    while (start <= target.size()) {
        auto end = target.find('&', start);
        if (end == std::string::npos)
            end = target.size();
        const std::string entry = target.substr(start, end - start);
        if (entry.rfind(name + "=", 0) == 0)
            return entry.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

}  // namespace

void roadCloud::storeDeleter::operator()(ObjectStoreSim* store) const {
    delete store;
}

// Holds one key pair (the run's key id and secret), requires the run's token and serves only the
// settings' bucket.
std::unique_ptr<ObjectStoreSim, roadCloud::storeDeleter> roadCloud::makeStore(
    const roadValues& road, const roadCloudSettings& settings) {
    ObjectStoreSimOptions options;
    options.keys = {{road.asKeyId, road.asKeySecret}};
    options.requiredToken = road.stsToken;
    options.buckets = {settings.bucket};
    return std::unique_ptr<ObjectStoreSim, storeDeleter>(new ObjectStoreSim(options));
}

std::string roadCloud::startStore() {
    std::string error;
    // An empty reason is replaced because start() treats an empty string as success.
    if (!store_->start(&error, settings_.storePort))
        return error.empty() ? "cannot listen" : error;
    return {};
}

void roadCloud::stopStore() {
    store_->stop();
}

std::string roadCloud::storeEndpoint() const {
    return store_->ipEndpoint();
}

std::map<std::string, roadCloud::object> roadCloud::storedObjects() const {
    // Gathers keys written by PUT or POST in the run's bucket, with repeats folded by the set.
    // Each key is then read back, and keys the bucket no longer holds are left out.
    std::set<std::string> written;
    for (const auto& request : store_->requests())
        if (request.bucket == settings_.bucket && !request.key.empty() &&
            (request.method == "PUT" || request.method == "POST"))
            written.insert(request.key);
    std::map<std::string, object> objects;
    for (const auto& key : written)
        if (const auto stored = store_->object(settings_.bucket, key))
            objects.emplace(key, object{stored->bytes, stored->appendable});
    return objects;
}

std::vector<long long> roadCloud::appendPositions(const std::string& key) const {
    std::vector<long long> positions;
    for (const auto& request : store_->requests()) {
        // Counts only validly signed POSTs to this key. A missing or non-numeric position such as
        // "12a" is skipped, so positions stay in request order with gaps closed.
        if (request.method != "POST" || request.key != key || !request.signatureOk)
            continue;
        const std::string position = queryValue(request.target, "position");
        char* end = nullptr;
        const long long value = std::strtoll(position.c_str(), &end, 10);
        if (!position.empty() && *end == '\0')
            positions.push_back(value);
    }
    return positions;
}

std::size_t roadCloud::storeRefusals() const {
    std::size_t refused = 0;
    for (const auto& request : store_->requests()) {
        // A request counts as refused when its signature failed or its security-token header is
        // absent or differs from token_. Unlike the log side, this tallies request fields, not
        // status codes.
        const auto sent = request.headers.find("x-kesto-security-token");
        if (!request.signatureOk || sent == request.headers.end() || sent->second != token_)
            ++refused;
    }
    return refused;
}

}  // namespace mirel::sim
