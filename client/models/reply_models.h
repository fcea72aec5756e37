#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace mirel::client {

// The agent's tunnel quality as a notification carries it ("tunnelQuality"):
// round-trip times in milliseconds, losses in whole percent.
struct VPNQualitModel {
    float InBandRtt = 0;
    qint32 InBandLoss = 0;
    qint32 OutBandLoss = 0;
    float OutBandRtt = 0;
};

// The "extra" object of an agent reply. Keys equal the field names.
struct ConfigExtraModel {
    qint32 vpnProcessStatus = 0;
    qint32 localPort = 0;
    float bandwidth = 0;  // Mbit/s
    QString serverIp;
    QString serverPort;
    QString tunnelIp;  // address with prefix length
    QStringList routeEntries;
    QStringList dnsAddress;
    std::optional<VPNQualitModel> tunnelQuality;

    // The quality figures, zero when the reply carried none.
    VPNQualitModel quality() const { return tunnelQuality.value_or(VPNQualitModel{}); }
};

// One agent reply (the load-configuration answer or a notification).
//
// Reading is forgiving the way the agent's replies need: a missing key leaves
// its field at zero or empty, a key no field names is ignored, and a value of
// the wrong kind counts as missing. Numbers given as texts and texts given as
// numbers are converted; a number that does not fit its field counts as missing.
struct ConfigModel {
    qint32 Code = 0;
    std::optional<ConfigExtraModel> extra;
    QString Message;

    // The reply of `json`, or nothing when the text is not a JSON object.
    static std::optional<ConfigModel> fromJson(const QString& json);
    // The quality figures of the reply, zero when it carried none.
    VPNQualitModel quality() const { return extra ? extra->quality() : VPNQualitModel{}; }
};

}  // namespace mirel::client
