#pragma once

#include <QString>
#include <chrono>

namespace mirel::client {

// Deployment values and timing constants of the desktop program's shell. The
// defaults are the production values; tests shrink the timings.
struct ShellSettings {
    // The program's application id (reverse-DNS): settings file, state directory,
    // secret-store service, desktop entry, icon, autostart entry.
    QString bundleIdentifier;
    // The identifier an earlier build used for the same files (empty: none);
    // what it left moves to `bundleIdentifier` once.
    QString legacyIdentifier;
    // The installed version ("CFBundleShortVersionString").
    QString shortVersion;
    // Store lookup service ("https://<lookupHost>/lookup?id=<storeId>") and store
    // web site ("https://<storeHost>/cn/app/<name>/id<storeId>?mt=12").
    QString lookupHost;
    QString storeHost;
    QString storeId;
    // The service's user-agreement page, opened from the login window's
    // agreement link (empty: the link opens nothing).
    QString agreementUrl;
    // Pictures of the help dialog, as image files (PNG, SVG, ...): the chat
    // group's QR code on the feedback page and the product picture on the about
    // page. Empty: no QR code (the feedback page hides it and its caption) and
    // the program's own icon. A file that cannot be read hides its picture.
    QString feedbackQrImage;
    QString productImage;

    // What the agent is told to wait for a login or a tunnel-configuration load:
    // the longest wait its SetTimeout accepts ("Delay must in [1,30] seconds").
    // The agent's own start value, 300 s, is not one a caller may set.
    double agentTimeoutSeconds = 30.0;
    // Longest wait of the quit clean-up for the tunnel to stop before it signs out
    // and lets the program end.
    std::chrono::milliseconds quitTunnelStopBound{10000};
    // How often the quit clean-up looks at the tunnel status while it waits.
    std::chrono::milliseconds quitPollInterval{100};
    // Longest wait for the store lookup's answer.
    std::chrono::milliseconds lookupTimeout{15000};
    // Largest store lookup reply accepted.
    qint64 lookupMaxReplyBytes = 1 << 20;

    // The values this build was configured with.
    static ShellSettings production();
};

}  // namespace mirel::client
