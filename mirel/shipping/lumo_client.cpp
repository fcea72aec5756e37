/*
 * Keeps the log-service client behind a mutex-guarded shared pointer. install builds and publishes
 * a client; init and initAsync probe the log store with it; putLogs and lumoLog post through
 * whichever client is current when they start. Background probes register with a wait group, and
 * the destructor closes stopping_, which is also each client's cancel hook, before waiting for
 * them. Error texts pass through withoutSecrets before they leave.
 */
#include "mirel/shipping/lumo_client.h"

#include <chrono>

#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"

namespace mirel {

// The group holds exactly one Log. Map order sorts its contents by key, so {"sn","os"} yields os
// before sn.
lumo::LogGroup buildLogGroup(const std::map<std::string, std::string>& fields,
                             const std::string& topic, std::uint32_t time) {
    lumo::LogGroup group;
    lumo::Log* log = group.add_logs();
    log->set_time(time);
    for (const auto& [key, value] : fields) {
        lumo::LogContent* content = log->add_contents();
        content->set_key(key);
        content->set_value(value);
    }
    group.set_topic(topic);
    return group;
}

namespace {

// An error text may carry what the service sent back; a service that echoes the
// request would bring the credentials with it. They never reach a log.
std::string withoutSecrets(std::string text, const lumoInfo& info) {
    // Token and access key are masked in turn. An empty one is skipped, since find on an empty
    // string would match at every position.
    for (const std::string* secret : {&info.token, &info.accessKey}) {
        if (secret->empty())
            continue;
        for (size_t at = text.find(*secret); at != std::string::npos;
             at = text.find(*secret, at + 8)) {
            text.replace(at, secret->size(), "********");
        }
    }
    return text;
}

}  // namespace

lumoClient::lumoClient(lumo::ClientSettings settings) : settings_(settings) {}

lumoClient::~lumoClient() {
    // Closing first cuts short the retry waits and exchanges of running probes, so the wait below
    // ends early.
    stopping_.close();
    probes_.wait();
}

bool lumoClient::hasClient() const {
    return current() != nullptr;
}

std::shared_ptr<const lumo::Client> lumoClient::current() const {
    std::lock_guard lock(mutex_);
    return client_;
}

std::shared_ptr<const lumo::Client> lumoClient::install(const lumoInfo& info) {
    auto client = std::make_shared<lumo::Client>();
    client->Endpoint = info.endpoint;
    client->AccessKeyID = info.accessId;
    client->AccessKeySecret = info.accessKey;
    client->SecurityToken = info.token;
    client->settings = settings_;
    // Every client shares stopping_, so closing it in the destructor reaches clients installed
    // earlier as well.
    client->cancel = &stopping_;
    std::lock_guard lock(mutex_);
    client_ = client;
    updateInfo([&](lumoInfo& installed) { installed = info; });
    return client;
}

std::string lumoClient::init(const lumoInfo& info) {
    auto client = install(info);
    if (auto error = client->GetLogStore(info.projectName, info.logStoreName)) {
        return withoutSecrets(error->text(), info);
    }
    return {};
}

void lumoClient::initAsync(const lumoInfo& info,
                           std::function<void(const std::string&)> onProbeFailed) {
    auto client = install(info);
    // The probe is registered before the task is spawned, so a destructor starting now still waits
    // for it.
    probes_.add();
    spawnDetached("lumo-probe", [this, client, info, onProbeFailed = std::move(onProbeFailed)] {
        // This guard calls done on every exit path, including the early return below.
        struct Done {
            WaitGroup& group;
            ~Done() { group.done(); }
        } done{probes_};
        auto error = client->GetLogStore(info.projectName, info.logStoreName);
        // A probe stays silent on success, after shutdown, or when a later install has replaced
        // its client.
        if (!error || stopping_.closed() || current() != client)
            return;
        if (onProbeFailed)
            onProbeFailed(withoutSecrets(error->text(), info));
    });
}

std::string lumoClient::putLogs(const std::map<std::string, std::string>& fields,
                                const std::string& topic) {
    auto client = current();
    if (!client)
        return "lumo: no client";
    // The info is copied once, so the project and store names stay consistent for this post even
    // if updateInfo changes them.
    const lumoInfo settings = info();
    const std::string& project = settings.projectName;
    const std::string& store = settings.logStoreName;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds =
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    const lumo::LogGroup group = buildLogGroup(fields, topic, seconds);
    if (auto error = client->PutLogs(project, store, group)) {
        logMessage(LogInfo, "Lumo: Push message to lumo server failed");
        return withoutSecrets(error->text(), info());
    }
    logMessage(LogInfo, "Lumo: Push message to lumo success");
    return {};
}

void lumoClient::lumoLog(const std::map<std::string, std::string>& fields,
                         const std::string& topic) {
    // This check comes before the guarded call, so the not-ready case logs its warning rather than
    // putLogs' "no client" error.
    if (!current()) {
        logMessage(LogInfo, "Lumo: Warning, agent call lumo but it is not ready");
        return;
    }
    runGuarded("lumoLog", [&] {
        if (!putLogs(fields, topic).empty())
            logMessage(LogError, "Cannot send log");
    });
}

}  // namespace mirel
