#include "mirel/base/crypto_lifetime.h"
#include "mirel/probe/pinger.h"
#include "mirel/wiring/process_agent.h"

namespace mirel {

void processStartupBeforeAgent() {
    keepCryptoUntilExit();
    initIcmpNetworks();
}

// The data plane's one process setting, endpoint roaming off, is built into the
// peer (peerStruct::SetEndpointFromPacket never moves the endpoint): nothing to do.
void processStartupAfterAgent() {}

}  // namespace mirel
