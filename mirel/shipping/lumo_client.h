#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lumo/client.h"
#include "lumo/settings.h"
#include "mirel/base/signal.h"
#include "mirel/base/wait_group.h"
#include "mirel/model/cloud_holders.h"

namespace mirel {

// The agent's holder of its log-service client and settings. Not ready (no
// client) until the first init; every later init replaces the client whole.
// A post takes the client once and keeps it for its whole length, so a
// replacement never disturbs a post in progress.
//
// Thread-safe: init/initAsync run on the controller connection's thread,
// lumoLog on the quality reporter's, updateInfo on the agent's; all may overlap.
// The destructor ends background probes early (their retry waits and exchanges
// are cut short) and waits for them.
class lumoClient : public lumoHolder {
  public:
    // `settings`: timing of the log-service client (production values by default).
    explicit lumoClient(lumo::ClientSettings settings = {});
    ~lumoClient() override;
    lumoClient(const lumoClient&) = delete;
    lumoClient& operator=(const lumoClient&) = delete;

    // Builds a client from info's endpoint, accessId, accessKey and token,
    // installs it together with `info`, then probes the log store named by
    // projectName/logStoreName on the calling thread (up to the retry budget,
    // about 40 s at worst). Returns the probe's error as the JSON text of a
    // lumo::Error, empty on success. The client stays installed either way.
    std::string init(const lumoInfo& info) override;

    // Same as init, but the probe runs on a background task, so sign-in and the
    // credential refresh are not held up by it. The client is installed before
    // this returns (lumoLog posts with it at once). When the probe fails and its
    // client is still the installed one, `onProbeFailed` is called on the probe's
    // thread with the error text; the caller then logs
    // "Warning: cannot init lumo service -- %s" at level 1 and sends notification
    // code 2 ("Lumo service init failed"). A probe whose client was replaced
    // meanwhile reports nothing. `onProbeFailed` may be empty; it must stay
    // callable until this object is destroyed.
    void initAsync(const lumoInfo& info,
                   std::function<void(const std::string&)> onProbeFailed) override;

    bool hasClient() const override;

    // Not ready: logs "Lumo: Warning, agent call lumo but it is not ready" and
    // returns. Otherwise posts one record (putLogs) and logs "Cannot send log" at
    // level 1 when it fails. Synchronous, retries included; never throws.
    void lumoLog(const std::map<std::string, std::string>& fields,
                 const std::string& topic) override;

    // One record group: one Log stamped now (whole seconds, UTC) holding one
    // LogContent per field, under `topic`; posted to projectName/logStoreName.
    // Logs the outcome at level 2. Error text, empty on success. REQUIRES: a client.
    std::string putLogs(const std::map<std::string, std::string>& fields, const std::string& topic);

  private:
    std::shared_ptr<const lumo::Client> install(const lumoInfo& info);
    std::shared_ptr<const lumo::Client> current() const;

    const lumo::ClientSettings settings_;
    mutable std::mutex mutex_;  // guards client_
    std::shared_ptr<const lumo::Client> client_;
    Signal stopping_;  // closed by the destructor: background probes end early
    WaitGroup probes_;
};

// The record group that putLogs posts.
lumo::LogGroup buildLogGroup(const std::map<std::string, std::string>& fields,
                             const std::string& topic, std::uint32_t time);

}  // namespace mirel
