// The tunnel connection over the child-process tunnel manager: events hop from
// the manager's reader thread to the owner's thread, where the status changes.
#include <thread>

#include "mirel/base/spawn.h"
#include "platform/tunnel/tunnel_connection.h"

namespace mirel::platform {

namespace {

// The status and observer live in a shared block so that deliveries already posted to the owner's
// thread stay valid after the connection is destroyed; the destructor clears its alive flag so
// they then do nothing.
class ManagedTunnelConnection final : public TunnelConnection {
  public:
    ManagedTunnelConnection(TunnelManagerOptions options, PostToOwner post)
        : shared_(std::make_shared<Shared>()) {
        // Each manager event is copied into a task posted through `post`, so the status is updated
        // and the observer called on the owner's thread rather than on the manager's reader
        // thread.
        options.observer = [shared = shared_, post = std::move(post)](const TunnelEvent& event) {
            post([shared, event] {
                if (!shared->alive)
                    return;
                if (event.kind == TunnelEvent::Kind::StatusChanged)
                    shared->status = event.status;
                if (shared->observer)
                    shared->observer(event);
            });
        };
        manager_ = createTunnelManager(std::move(options));
    }

    // Joins any pending stop first, because that thread holds a raw pointer to the manager, which
    // must stay alive until it finishes; only then is the manager released and delivery disabled.
    ~ManagedTunnelConnection() override {
        if (stopper_.joinable())
            stopper_.join();
        manager_.reset();  // stops a running helper
        shared_->alive = false;
    }

    // Until a configuration is loaded, the status reads Invalid, whatever the last event set.
    TunnelStatus status() const override {
        return loaded_ ? shared_->status : TunnelStatus::Invalid;
    }
    void setConfigurationLoaded(bool loaded) override { loaded_ = loaded; }
    void setObserver(Observer observer) override { shared_->observer = std::move(observer); }

    std::string startTunnel(const std::string& options) override {
        const std::string error = manager_->start(options);
        // An empty text means success, and the status becomes Connecting at once, before any
        // StatusChanged event arrives; a failure reason leaves the status unchanged.
        if (error.empty())
            shared_->status = TunnelStatus::Connecting;
        return error;
    }

    void stopTunnel() override {
        // Only one stop thread is kept, so a previous one is joined first; assigning over a
        // joinable std::thread would call std::terminate.
        if (stopper_.joinable())
            stopper_.join();
        stopper_ = spawn("tunnelStop", [manager = manager_.get()] { manager->stop(1); });
    }

    std::optional<std::string> request(const std::string& line,
                                       std::chrono::milliseconds timeout) override {
        return manager_->request(line, timeout);
    }

    // A nonzero process from the manager counts as an earlier run that is still active.
    bool earlierRunActive() const override { return manager_->earlierRunProcess() != 0; }
    void removeEarlierRun() override { manager_->stopEarlierRun(); }

  private:
    // What the posted deliveries touch; they may run after the connection is gone.
    struct Shared {
        bool alive = true;
        TunnelStatus status = TunnelStatus::Disconnected;
        Observer observer;
    };

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<TunnelManager> manager_;
    std::thread stopper_;
    bool loaded_ = false;
};

}  // namespace

std::unique_ptr<TunnelConnection> createTunnelConnection(TunnelManagerOptions options,
                                                         PostToOwner post) {
    return std::make_unique<ManagedTunnelConnection>(std::move(options), std::move(post));
}

}  // namespace mirel::platform
