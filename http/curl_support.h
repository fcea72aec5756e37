#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <curl/curl.h>

// What both cloud clients need around libcurl: start-up, owning handles, the
// shared connection pool, reading reply heads and keeping a reply body under a cap.
namespace mirel::http {

// Initialises libcurl (and OpenSSL through it) once per process. Also done at
// program start on the main thread: initialised first on a worker thread, it
// leaks that thread's OpenSSL error state.
void initCurl();

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Appends `line` to `list`; the list stays as it was when libcurl cannot grow it.
void appendLine(HeaderList& list, const std::string& line);

// A pool of connections and name lookups shared by the exchanges of one client,
// guarded by one lock per kind of shared data so exchanges may run on several
// threads at once. `shareTlsSessions` also keeps TLS sessions for resumption.
class SharedPool {
  public:
    explicit SharedPool(bool shareTlsSessions);
    ~SharedPool();
    SharedPool(const SharedPool&) = delete;
    SharedPool& operator=(const SharedPool&) = delete;

    // Null when libcurl could not make the pool.
    CURLSH* get() const { return handle_; }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
    static void unlock(CURL*, curl_lock_data data, void* user);

    CURLSH* handle_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// One line of a reply head as libcurl hands it to a header callback.
struct HeadLine {
    bool startsReply = false;  // "HTTP/...": a new head (after 100 Continue, or a proxy's)
    std::string status;        // of a starting line: what follows the protocol, trimmed
    std::string name;          // of a header line; empty for anything else
    std::string value;
};
HeadLine parseHeadLine(const char* data, std::size_t size);

// `text` without leading and trailing white space.
std::string trimmed(std::string text);

// A reply body kept in memory up to `cap` bytes; a longer one ends the transfer.
struct CappedBody {
    std::string bytes;
    std::size_t cap = 0;
    bool tooLarge = false;

    // For CURLOPT_WRITEFUNCTION with this object as CURLOPT_WRITEDATA.
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* user);
};

}  // namespace mirel::http
