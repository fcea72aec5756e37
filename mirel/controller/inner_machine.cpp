/*
 * Builds the inner machine's transition table once from short state, event and action names, and
 * serves it read-only. row() wraps each bare name in its InnerState, InnerEvent or InnerAction
 * form. configRow() adds the two failure transitions shared by the configuration states.
 * buildTable() lists the thirteen rows in order and gives the last one an extra transition, and
 * innerTransitions() builds the table on first use and returns the same vector every time.
 */
#include "mirel/controller/inner_machine.h"

#include <initializer_list>
#include <string>

namespace mirel {
namespace {

struct shortTransition {
    const char* event;
    const char* to;
    const char* action;  // "CommonAction(...)" written in full
};

// Each item adds one entry to each of the parallel event, to and action vectors, so index k across
// them is one transition; e.g. {"TryConnect","Connecting","Connect"} under "UnInit" gives
// InnerEvent(TryConnect) to InnerState(Connecting) running InnerAction(Connect).
fsmTransition row(const std::string& from, std::initializer_list<shortTransition> items) {
    fsmTransition result;
    result.from = "InnerState(" + from + ")";
    for (const auto& item : items) {
        result.event.push_back("InnerEvent(" + std::string(item.event) + ")");
        result.to.push_back("InnerState(" + std::string(item.to) + ")");
        const std::string action = item.action;
        // An action that already starts with "CommonAction(" is kept as written, so kDoNothing
        // stays "CommonAction(DoNothing)" instead of being wrapped a second time.
        result.action.push_back(
            action.rfind("CommonAction(", 0) == 0 ? action : "InnerAction(" + action + ")");
    }
    return result;
}

constexpr const char* kDoNothing = "CommonAction(DoNothing)";

// The configuration states share their failure rows.
fsmTransition configRow(const std::string& from, std::initializer_list<shortTransition> first) {
    fsmTransition result = row(from, first);
    // The tail is built as a row only to get its three vectors; its from is discarded. The failure
    // entries follow the state's own, so DnsConfig ends with AgwListSuccess, Failed,
    // GetConfigFailed.
    const fsmTransition tail = row(
        from, {{"Failed", "UnInit", "Failed"}, {"GetConfigFailed", "stateSts", "GetConfigFailed"}});
    for (std::size_t k = 0; k < tail.event.size(); ++k) {
        result.event.push_back(tail.event[k]);
        result.to.push_back(tail.to[k]);
        result.action.push_back(tail.action[k]);
    }
    return result;
}

std::vector<fsmTransition> buildTable() {
    std::vector<fsmTransition> table = {
        row("UnInit", {{"TryConnect", "Connecting", "Connect"}}),
        row("Connecting", {{"ConnectSuccess", "Init", "Online"}, {"Failed", "UnInit", "Failed"}}),
        row("Init", {{"OnlineSuccess", "stateAuth", "Version"},
                     {"TryOnline", "Init", "Online"},
                     {"Failed", "UnInit", "Failed"},
                     {"Redirect", "Connecting", "Connect"}}),
        row("stateAuth",
            {{"VersionSuccess", "stateVersion", "Sts"}, {"Failed", "UnInit", "Failed"}}),
        row("stateVersion", {{"StsSuccess", "stateSts", "CommonAction(EnableLogin)"},
                             {"Failed", "UnInit", "Failed"}}),
        row("stateSts", {{"DnsSuccess", "DnsConfig", "AgwList"},
                         {"TryDnsConfig", "stateSts", "DnsConfig"},
                         {"Failed", "UnInit", "Failed"},
                         {"GetConfigFailed", "stateSts", "GetConfigFailed"}}),
        configRow("DnsConfig", {{"AgwListSuccess", "AgwProbe", "ReportAgw"}}),
        configRow("AgwProbe", {{"ReportAgwSuccess", "AgwReport", kDoNothing}}),
        configRow("AgwReport", {{"CipherConfigSuccess", "CipherConfig", kDoNothing}}),
        configRow("CipherConfig", {{"ZantivpnConfigSuccess", "ZantivpnConfig", kDoNothing}}),
        configRow("ZantivpnConfig", {{"AppConfigSuccess", "AppConfig", kDoNothing}}),
        configRow("AppConfig",
                  {{"RouteConfigSuccess", "RouteConfig", "CommonAction(EnableLoadVPN)"}}),
        configRow("RouteConfig", {{"RouteConfigSuccess", "RouteConfig", "UpdateRoute"}}),
    };
    // RouteConfig ends with a new load.
    auto& last = table.back();
    // Added after the configRow tail, so RouteConfig's order is RouteConfigSuccess, Failed,
    // GetConfigFailed, TryDnsConfig.
    last.event.push_back("InnerEvent(TryDnsConfig)");
    last.to.push_back("InnerState(stateSts)");
    last.action.push_back("InnerAction(DnsConfig)");
    return table;
}

}  // namespace

// The function-local static is initialised once, thread-safely, on the first call.
const std::vector<fsmTransition>& innerTransitions() {
    // Never destroyed: events fired on detached tasks may still run at exit.
    static const auto* const table = new std::vector<fsmTransition>(buildTable());
    return *table;
}

}  // namespace mirel
