#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/base/chan.h"

namespace mirel {

// The road of result codes from the controller side to the exported operations
// that wait for them (the agent's code channel).
//
// Every waiting call opens a queue of its own, named after the operation, before
// it fires the event that will answer it, so an early code is never lost. A code
// put for one operation reaches only the calls of that operation that wait at
// that moment; a code put without a name (a lost connection) reaches every
// waiting call. Codes put while nobody waits are logged and dropped, so a stale
// code never answers a later call, and a second call never takes the queue of a
// first one that still waits. Thread-safe.
class resultChannel {
  public:
    using waiter = std::shared_ptr<Chan<std::int64_t>>;
    static constexpr std::size_t kCapacity = 100;

    // A fresh queue for one waiting call of `operation`, receiving codes until closed.
    waiter open(std::string operation = {});
    // Stops `w` from receiving codes. True when cancel() reached the call before.
    bool close(const waiter& w);
    // Hands `code` to every waiting call. False (and a log line) when nobody waits.
    bool put(std::int64_t code);
    // The calls waiting now: put(code, mark) later reaches these and no call
    // that opened its queue after this mark (a failure's code belongs to the
    // calls that waited on the connection that failed).
    std::uint64_t mark() const;
    bool put(std::int64_t code, std::uint64_t upToMark);
    // Hands `code` to the waiting calls of `operation` only. False (and a log
    // line) when none waits.
    bool put(std::string_view operation, std::int64_t code);
    // Forgets every waiting call: codes they have not taken stay with them,
    // later codes need a new queue. The failure path calls this after delivering.
    void reset();
    bool waiting() const;
    // Whether a call of `operation` waits now.
    bool waiting(std::string_view operation) const;
    // Marks the calls of `operation` waiting now as cancelled (a Logout ends the
    // sign-in they wait for); calls that open later are not. False when none waits.
    bool cancel(std::string_view operation);
    // Whether calls of `operation` wait and cancel() reached every one of them:
    // the work they wait for has nobody left to answer.
    bool onlyCancelled(std::string_view operation) const;

  private:
    struct entry {
        std::string operation;
        waiter queue;
        std::uint64_t serial;
        bool cancelled = false;
    };
    bool deliver(const std::string_view* operation, std::int64_t code, std::uint64_t upToMark);

    mutable std::mutex mutex_;
    std::vector<entry> waiting_;
    std::uint64_t opened_ = 0;
};

}  // namespace mirel
