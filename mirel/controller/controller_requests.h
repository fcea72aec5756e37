#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/controller/message_writer.h"
#include "mirel/controller/request_records.h"

namespace mirel {

// Builds and sends everything the client says to the controller: the
// heartbeat, the bind request, the client requests and the replies to
// controller requests.
//
// It owns the agent's send lock and the 32-bit send counter, which live as
// long as the agent (never reset, not by a new connection; wrapping modulo
// 2^32). Every message takes the lock across numbering, encoding and writing,
// so messages never interleave and sequence numbers go out in increasing order.
// The first message numbered carries 1. A reply carries the sequence of the
// request it answers, yet advances the counter as well.
//
// Every builder writes its "Agent: client ==> server -- <name>" info line first,
// and returns the error text of UUID generation or of the send path (empty on
// success). `to` is the connection to send on; null answers an error without
// sending (the counter is still advanced).
//
// Thread-safe.
class controllerRequests {
  public:
    // `uuid` makes the "requestId" of each client request; an empty result
    // counts as a failure to make one.
    explicit controllerRequests(std::function<std::string()> uuid = {});

    std::string heartBeat(controllerMessageWriter* to);

    std::string requestBindCloudBox(controllerMessageWriter* to, const deviceRecord& device,
                                    const userRecord& user);
    std::string requestReportBoxVersion(controllerMessageWriter* to, const deviceRecord& device);
    std::string requestStsInfo(controllerMessageWriter* to, const deviceRecord& device);
    std::string requestGetAccessServers(controllerMessageWriter* to, const deviceRecord& device,
                                        const std::vector<std::string>& excludedServers);
    std::string requestConnectVPNServer(controllerMessageWriter* to, const deviceRecord& device,
                                        const probeResultMap& probeResults);
    std::string requestPullCipherSpec(controllerMessageWriter* to, const deviceRecord& device);
    std::string requestGetClientConfig(controllerMessageWriter* to, const deviceRecord& device,
                                       const userRecord& user);
    std::string requestCheckForUpdate(controllerMessageWriter* to, const deviceRecord& device,
                                      const std::string& version);
    // "cloudBoxId" comes from `user`; the name and passwords are the call's own.
    std::string requestModifyVpnUserPassword(controllerMessageWriter* to,
                                             const deviceRecord& device, const userRecord& user,
                                             const std::string& userName,
                                             const std::string& oldPassword,
                                             const std::string& newPassword);
    std::string requestLogoutVpnUser(controllerMessageWriter* to, const deviceRecord& device);

    // Replies to controller requests: `sequence` and `requestId` are the
    // answered request's.
    std::string responseUpdateCipherSpec(controllerMessageWriter* to, const deviceRecord& device,
                                         std::uint32_t sequence, const std::string& requestId);
    std::string responseSetZantiVpnConfig(controllerMessageWriter* to, const deviceRecord& device,
                                          std::uint32_t sequence, const std::string& requestId);
    std::string responseUserConfig(controllerMessageWriter* to, const deviceRecord& device,
                                   std::uint32_t sequence, const std::string& requestId);
    std::string responseConfigApplicationClient(controllerMessageWriter* to,
                                                const deviceRecord& device, std::uint32_t sequence,
                                                const std::string& requestId);
    std::string responseConfigRouteEntries(controllerMessageWriter* to, const deviceRecord& device,
                                           std::uint32_t sequence, const std::string& requestId);
    std::string responseRenegotiateVpnConnection(controllerMessageWriter* to,
                                                 const deviceRecord& device, std::uint32_t sequence,
                                                 const std::string& requestId);
    std::string responseReset(controllerMessageWriter* to, const deviceRecord& device,
                              std::uint32_t sequence, const std::string& requestId);

    // Sequence number of the last message numbered.
    std::uint32_t sendSequence() const;

  private:
    // Steps 2-7 of a client request: lock, count, request id, encode, send.
    std::string sendRequest(controllerMessageWriter* to, std::uint8_t command, requestContent body);
    std::string sendReply(controllerMessageWriter* to, std::string_view logLine, std::string action,
                          const deviceRecord& device, std::uint32_t sequence,
                          const std::string& requestId);
    static std::string send(controllerMessageWriter* to, const std::string& message);

    std::function<std::string()> uuid_;
    mutable std::mutex send_mutex_;
    std::uint32_t send_sequence_ = 0;  // guarded by send_mutex_
};

}  // namespace mirel
