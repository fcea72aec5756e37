/*
 * Starts libcurl once per process and supplies what exchanges build on: a header list that grows
 * without losing its owner, a share handle with one mutex per kind of shared data, a parser for
 * reply-head lines and a write callback that caps the kept body. A namespace-scope flag calls
 * initCurl while this file's statics are initialised, so later calls find it done.
 */
#include "http/curl_support.h"

#include <algorithm>
#include <cctype>

namespace mirel::http {
namespace {

[[maybe_unused]] const bool kCurlReadyAtStart = [] {
    initCurl();
    return true;
}();

}  // namespace

void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void appendLine(HeaderList& list, const std::string& line) {
    // curl_slist_append returns the head of the grown list, or null on failure.
    if (curl_slist* head = curl_slist_append(list.get(), line.c_str())) {
        (void)list.release();
        list.reset(head);
    }
}

SharedPool::SharedPool(bool shareTlsSessions) : handle_(curl_share_init()) {
    if (!handle_)
        return;
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &SharedPool::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &SharedPool::unlock);
    // The lock callbacks get this object as `user`, so the pool must stay at one address while the
    // share handle lives.
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    if (shareTlsSessions)
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

SharedPool::~SharedPool() {
    if (handle_)
        curl_share_cleanup(handle_);
}

void SharedPool::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* pool = static_cast<SharedPool*>(user);
    // One mutex per kind of shared data, so lookups and connection hand-offs don't wait on each
    // other; the modulo keeps any kind inside the array.
    pool->locks_[static_cast<std::size_t>(data) % pool->locks_.size()].lock();
}

void SharedPool::unlock(CURL*, curl_lock_data data, void* user) {
    auto* pool = static_cast<SharedPool*>(user);
    pool->locks_[static_cast<std::size_t>(data) % pool->locks_.size()].unlock();
}

std::string trimmed(std::string text) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), isSpace));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), isSpace).base(), text.end());
    return text;
}

HeadLine parseHeadLine(const char* data, std::size_t size) {
    HeadLine out;
    const std::string line = trimmed(std::string(data, size));
    // Only a prefix test: "HTTP/1.1 200 OK" gives status "200 OK", and a start line without a
    // space leaves status empty.
    if (line.rfind("HTTP/", 0) == 0) {
        out.startsReply = true;
        const auto space = line.find(' ');
        if (space != std::string::npos)
            out.status = trimmed(line.substr(space + 1));
    } else if (const auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
        out.name = trimmed(line.substr(0, colon));
        out.value = trimmed(line.substr(colon + 1));
    }
    return out;
}

std::size_t CappedBody::write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<CappedBody*>(user);
    const std::size_t n = size * count;
    // With a cap of 10 and 8 bytes kept, a 3-byte piece is refused whole, so bytes never pass the
    // cap; returning fewer than n makes libcurl end the transfer with a write error.
    if (body->bytes.size() + n > body->cap) {
        body->tooLarge = true;
        return 0;  // ends the transfer
    }
    body->bytes.append(data, n);
    return n;
}

}  // namespace mirel::http
