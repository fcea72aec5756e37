#include "extension/tunnel_core.h"
#include "mirel/mirel_api.h"

namespace mirel::extension {

namespace {

class processCore final : public tunnelCore {
  public:
    void setLinkToken(const std::string& token) override { SetLinkToken(token); }
    std::string setStoreDir(const std::string& directory, bool mainApp,
                            std::int64_t port) override {
        return SetStoreDir(directory, mainApp, port);
    }
    std::string startVPN(std::int32_t fd) override { return StartVPN(fd); }
    void cancelStart() override { CancelStartVPN(); }
    void notifyVPNProcessStatus(std::int32_t status) override { NotifyVPNProcessStatus(status); }
    std::string stopVPN() override { return StopVPN(); }
};

}  // namespace

std::unique_ptr<tunnelCore> makeProcessCore() {
    return std::make_unique<processCore>();
}

}  // namespace mirel::extension
