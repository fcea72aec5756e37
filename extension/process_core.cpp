/*
 * Provides the tunnelCore that drives an in-process tunnelHelper. Each call is forwarded unchanged
 * to the helper's method of the same purpose, and all state lives in that helper.
 */
#include "extension/tunnel_core.h"

namespace mirel::extension {

namespace {

// Holds no state beyond helper_. It is reachable only through makeProcessCore, which returns it as
// a tunnelCore.
class processCore final : public tunnelCore {
  public:
    explicit processCore(tunnelHelperSettings settings) : helper_(std::move(settings)) {}
    void setLinkToken(const std::string& token) override { helper_.SetLinkToken(token); }
    std::string setStoreDir(std::shared_ptr<const OpenFolder> folder, std::int64_t port) override {
        return helper_.SetStoreDir(std::move(folder), port);
    }
    std::string startVPN(std::int32_t fd) override { return helper_.StartVPN(fd); }
    void cancelStart() override { helper_.CancelStartVPN(); }
    void notifyVPNProcessStatus(std::int32_t status) override {
        helper_.NotifyVPNProcessStatus(status);
    }
    std::string stopVPN() override { return helper_.StopVPN(); }
    void endTasks() override { helper_.endTasks(); }

  private:
    tunnelHelper helper_;
};

}  // namespace

// The helper is built from settings when the core is made, and the caller owns the returned core.
std::unique_ptr<tunnelCore> makeProcessCore(tunnelHelperSettings settings) {
    return std::make_unique<processCore>(std::move(settings));
}

}  // namespace mirel::extension
