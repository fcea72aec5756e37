/*
 * Builds object names and login-record lines from kestoInfo in a fixed time offset, and wraps a
 * kesto client for log uploads and login appends. start() creates a client whose Cancelled hook
 * reads the shared closing flag and publishes it under mutex_. Each operation passes enter(),
 * which counts it into running_ or refuses it after shutdown, takes its own copy of the client
 * pointer and the info, and counts itself out through Leave on every return. shutdown() raises the
 * flag and waits on running_.
 */
#include "mirel/shipping/kesto_client.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "kesto/bucket.h"
#include "mirel/base/logger.h"

namespace mirel {
namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Measures the length with a copy of the va_list, because vsnprintf consumes it, then formats into
// a string of exactly that size; the +1 leaves room for the terminating NUL. A negative size gives
// an empty string.
std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, pattern, args);
    va_end(args);
    return text;
}

// Counts one operation out when it ends.
struct Leave {
    WaitGroup& group;
    // Pairs with the add in enter() on every return path.
    ~Leave() { group.done(); }
};

}  // namespace

zoneTime toZoneTime(std::chrono::system_clock::time_point when) {
    // The fixed zone, never the process's own.
    const std::time_t shifted = std::chrono::system_clock::to_time_t(when + kLocalUtcOffset);
    std::tm fields{};
    gmtime_r(&shifted, &fields);
    return zoneTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                    fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

std::string logUploadKey(const kestoInfo& info, const zoneTime& t, const std::string& kind) {
    // Date and time fields are padded to two digits, so hour 7 prints as "07".
    return format("%s/%s/%d-%02d-%02d/%02d:%02d:%02d-%s", info.logDir.c_str(), info.sn.c_str(),
                  t.year, t.month, t.day, t.hour, t.minute, t.second, kind.c_str());
}

std::string loginRecordKey(const kestoInfo& info, const zoneTime& t) {
    // One object per user per month, so every login of that month appends to it.
    return format("%s/%s/%d-%02d/%s", info.registerDir.c_str(), info.mirelId.c_str(), t.year,
                  t.month, info.username.c_str());
}

std::string loginRecordLine(const kestoInfo& info, const zoneTime& t) {
    return format("%d-%02d-%02d %02d:%02d:%02d %s\n", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, info.sn.c_str());
}

kestoClient::kestoClient(kestoClientSettings settings) : settings_(std::move(settings)) {}

kestoClient::~kestoClient() {
    // Raises the closing flag but does not wait for running operations.
    shutdown(std::chrono::milliseconds(0));
}

std::shared_ptr<kesto::Client> kestoClient::client() const {
    std::lock_guard lock(mutex_);
    return client_;
}

bool kestoClient::hasClient() const {
    return client() != nullptr;
}

bool kestoClient::enter() {
    // Counting in before the check means shutdown's wait cannot miss an operation that passed it;
    // one that sees the flag undoes its own add.
    running_.add();
    if (closing_->load()) {
        running_.done();
        return false;
    }
    return true;
}

std::string kestoClient::start() {
    const kestoInfo info = basicInfo();
    std::vector<kesto::ClientOption> options = {kesto::SecurityToken(info.token)};
    // The hook captures the shared flag rather than this, so it stays valid if the client outlives
    // this object.
    const auto closing = closing_;
    options.push_back([closing](kesto::Client& c) {
        c.Config->Cancelled = [closing] { return closing->load(); };
    });
    options.insert(options.end(), settings_.clientOptions.begin(), settings_.clientOptions.end());
    auto [client, error] = kesto::New(info.endpoint, info.id, info.key, options);
    std::lock_guard lock(mutex_);
    // A failed start clears any earlier client, so operations skip until a later start succeeds.
    client_ = error ? nullptr : std::move(client);
    return error.message();
}

std::string kestoClient::uploadFile(const std::string& path, const std::string& kind) {
    if (!enter())
        return "kesto: shutting down";
    Leave leave{running_};
    // Client and info are taken once, so concurrent setters or a restart do not change this upload
    // midway.
    const std::shared_ptr<kesto::Client> client = this->client();
    const kestoInfo info = basicInfo();
    if (!client)
        return "kesto: no object-storage client";
    const std::string key = logUploadKey(info, toZoneTime(settings_.now()), kind);
    return client->bucket(info.bucketName).PutObjectFromFile(key, path).message();
}

void kestoClient::recordLoginInfo() {
    if (!enter())
        return;
    Leave leave{running_};
    const std::shared_ptr<kesto::Client> client = this->client();
    const kestoInfo info = basicInfo();
    if (!client)
        return;
    kesto::Bucket bucket = client->bucket(info.bucketName);
    const zoneTime now = toZoneTime(settings_.now());
    const std::string key = loginRecordKey(info, now);
    kesto::StringBody line(loginRecordLine(info, now));

    // Only the entry with exactly this key counts: other users' records may
    // share the prefix ("user1" and "user10").
    kesto::ListObjectsResult listing;
    // A listing that fails or finds no exact key leaves the position at 0, so the append starts a
    // new object.
    std::int64_t position = 0;
    if (!bucket.ListObjects({kesto::Prefix(key)}, &listing)) {
        for (const auto& object : listing.Objects) {
            if (object.Key == key) {
                position = object.Size;
                break;
            }
        }
    }
    // The outcome is dropped: a lost line costs one login entry, nothing more.
    (void)bucket.AppendObject(key, line, position);
}

bool kestoClient::shutdown(std::chrono::milliseconds timeout) {
    // Set before waiting so that operations entering from now on are refused and the wait can only
    // shrink.
    closing_->store(true);
    return running_.wait_for(timeout);
}

}  // namespace mirel
