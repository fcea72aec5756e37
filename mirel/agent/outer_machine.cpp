/*
 * Builds the transition table of the API-level state machine and the refusal codes for events that
 * have no transition. Each row holds, for one state, parallel vectors of event, target state and
 * action, wrapped in the OuterState, OuterEvent and OuterAction prefixes the machine compares
 * against; DoNothing becomes CommonAction(DoNothing). The table is built once, on first use.
 * outerRefusalCode maps a state and a refused event to a code by testing the event kind in a fixed
 * order for each state.
 */
#include "mirel/agent/outer_machine.h"

#include <string>

#include "mirel/model/api_response.h"

namespace mirel {
namespace {

// One transition in bare names; row() adds the prefixes.
struct shortTransition {
    const char* event;
    const char* to;
    const char* action;
};

fsmTransition row(const std::string& from, std::initializer_list<shortTransition> items) {
    fsmTransition result;
    result.from = "OuterState(" + from + ")";
    for (const auto& item : items) {
        result.event.push_back("OuterEvent(" + std::string(item.event) + ")");
        result.to.push_back("OuterState(" + std::string(item.to) + ")");
        const std::string action = item.action;
        // E.g. {"TryLogin", "Init", "Login"} under Init gives event OuterEvent(TryLogin), target
        // OuterState(Init) and action OuterAction(Login).
        result.action.push_back(action == "DoNothing" ? "CommonAction(DoNothing)"
                                                      : "OuterAction(" + action + ")");
    }
    return result;
}

// Try and Timeout events stay in their state and run an action, except TrySetExtensionStore in
// Tunnel, which falls back to VPNConfig; the other state changes come from Success and Update
// events.
std::vector<fsmTransition> buildTable() {
    // LogoutSuccess from Tunnel leads to Broken rather than Init; from Broken, LoginSuccess
    // returns to Tunnel and StopVPNSuccess to Init.
    return {
        row("UnInit", {{"MainStoreUpdate", "WaitForConfig", "DoNothing"},
                       {"ExtensionStoreUpdate", "VPNConfig", "DoNothing"},
                       {"TrySetMainStore", "UnInit", "SetMainStore"},
                       {"TrySetExtensionStore", "UnInit", "SetExtensionStore"},
                       {"LogoutSuccess", "UnInit", "DoNothing"}}),
        row("WaitForConfig", {{"ConfigPathUpdate", "Init", "DoNothing"},
                              {"TrySetConfigPath", "WaitForConfig", "SetConfigPath"},
                              {"LogoutSuccess", "WaitForConfig", "DoNothing"}}),
        row("Init", {{"LoginSuccess", "Bind", "DoNothing"},
                     {"TryLogin", "Init", "Login"},
                     {"LoginTimeout", "Init", "LoginTimeout"},
                     {"LogoutSuccess", "Init", "DoNothing"}}),
        row("Bind", {{"LoadVPNSuccess", "VPNConfig", "DoNothing"},
                     {"LogoutSuccess", "Init", "DoNothing"},
                     {"TryLogout", "Bind", "Logout"},
                     {"TryLoadVPN", "Bind", "LoadVPN"},
                     {"LoadVPNTimeout", "Bind", "LoadVPNTimeout"},
                     {"TryModifyPassword", "Bind", "ModifyPassword"},
                     {"TryCheckForUpdate", "Bind", "CheckForUpdate"}}),
        row("VPNConfig", {{"StartVPNSuccess", "Tunnel", "SetDnsAndRoute"},
                          {"LogoutSuccess", "Init", "DoNothing"},
                          {"TryStartVPN", "VPNConfig", "StartVPN"},
                          {"TryLogout", "VPNConfig", "Logout"},
                          {"TryLoadVPN", "VPNConfig", "LoadVPN"},
                          {"TryModifyPassword", "VPNConfig", "ModifyPassword"},
                          {"TryCheckForUpdate", "VPNConfig", "CheckForUpdate"},
                          {"LoadVPNTimeout", "VPNConfig", "LoadVPNTimeout"},
                          {"TrySetExtensionStore", "VPNConfig", "SetExtensionStore"},
                          {"ExtensionStoreUpdate", "VPNConfig", "DoNothing"}}),
        row("Tunnel", {{"StopVPNSuccess", "VPNConfig", "DoNothing"},
                       {"TryStopVPN", "Tunnel", "StopVPN"},
                       {"TryModifyPassword", "Tunnel", "ModifyPassword"},
                       {"TryCheckForUpdate", "Tunnel", "CheckForUpdate"},
                       {"LogoutSuccess", "Broken", "DoNothing"},
                       {"TrySetExtensionStore", "VPNConfig", "SetExtensionStore"},
                       {"ExtensionStoreUpdate", "VPNConfig", "DoNothing"}}),
        row("Broken", {{"TryLogin", "Broken", "Login"},
                       {"TryStopVPN", "Broken", "StopVPN"},
                       {"StopVPNSuccess", "Init", "DoNothing"},
                       {"LoginSuccess", "Tunnel", "DoNothing"},
                       {"LogoutSuccess", "Broken", "DoNothing"}}),
    };
}

}  // namespace

const std::vector<fsmTransition>& outerTransitions() {
    // Never destroyed: events fired on detached tasks may still run at exit.
    static const auto* const table = new std::vector<fsmTransition>(buildTable());
    return *table;
}

std::int64_t outerRefusalCode(std::string_view state, std::string_view event) {
    const bool setStore =
        event == "OuterEvent(TrySetMainStore)" || event == "OuterEvent(TrySetExtensionStore)";
    // From VPNConfig on, only the main store counts as a refused store step, because
    // TrySetExtensionStore has a transition there.
    const bool setMainStore = event == "OuterEvent(TrySetMainStore)";
    const bool setConfig = event == "OuterEvent(TrySetConfigPath)";
    const bool login = event == "OuterEvent(TryLogin)";

    // UnInit refuses every event with 155.
    if (state == "OuterState(UnInit)")
        return 155;
    if (state == "OuterState(WaitForConfig)")
        return setStore ? 151 : 156;
    if (state == "OuterState(Init)")
        return setStore ? 151 : setConfig ? 152 : 157;
    // E.g. TrySetConfigPath in Bind is neither a login nor a store event, so it gets 152;
    // TryStartVPN falls through to 158.
    if (state == "OuterState(Bind)")
        return login ? 153 : setStore ? 151 : setConfig ? 152 : 158;
    if (state == "OuterState(VPNConfig)")
        return login ? 153 : setMainStore ? 151 : setConfig ? 152 : 159;
    if (state == "OuterState(Tunnel)") {
        if (login)
            return 153;
        // TryStartVPN in Tunnel gets its own code, 154.
        if (event == "OuterEvent(TryStartVPN)")
            return 154;
        return setMainStore ? 151 : setConfig ? 152 : 160;
    }
    // Broken refuses every event that has no transition there with 170.
    if (state == "OuterState(Broken)")
        return 170;
    // A state outside the table's seven gets code::UnknownBug.
    return code::UnknownBug;
}

}  // namespace mirel
