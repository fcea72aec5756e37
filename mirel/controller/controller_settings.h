#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace mirel {

// Everything the controller connection and its tasks need to know that is not
// the controller's address: the trust settings of the deployment and every
// timing constant. Production values are the defaults; tests shrink them.
struct controllerSettings {
    // The one CA certificate (PEM) the controller's chain must end in. The
    // system trust store is never consulted. Text that holds no certificate
    // leaves the trust store empty, so every handshake fails verification.
    std::string caPem;
    // Host name sent as SNI and checked against the controller's certificate,
    // whatever address is dialled. Required; an empty name fails the dial.
    std::string serverName;

    // One bound for the TCP connect and the TLS handshake together.
    std::chrono::milliseconds dialTimeout{3000};
    // TCP keep-alive period (idle time and probe interval).
    std::chrono::seconds keepAlivePeriod{15};
    // Deadline of each write of the send path.
    std::chrono::milliseconds writeDeadline{1000};
    // How often the reader wakes to look at the stop signal and the idle limit.
    std::chrono::milliseconds readWakeup{500};
    // No byte received for this long ends the connection with code 1.
    std::chrono::milliseconds idleLimit{90'000};
    // A header announcing a larger body ends the connection with code 1.
    std::uint32_t maxBodyLength = 16u * 1024 * 1024;

    // Periods of the connection tasks; the first tick follows one full period.
    std::chrono::milliseconds heartbeatPeriod{25'000};
    std::chrono::milliseconds stsRefreshPeriod{1'800'000};
    std::chrono::milliseconds keyPullPeriod{86'400'000};
    std::chrono::milliseconds logUploadPeriod{1'800'000};
};

}  // namespace mirel
