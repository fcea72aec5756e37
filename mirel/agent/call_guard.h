#pragma once

#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace mirel {

// The single running-call slot of the exported operations. One operation runs
// at a time; a second is refused at once with the code naming the running one.
// "Logout" may overtake any running call, and while it runs everything,
// another Logout included, is refused with 162.
//
// Each admission carries a ticket, and a release empties the slot only while it
// still holds that same admission: an overtaken call that ends late never frees
// the slot of a later call. Thread-safe.
class apiCallGuard {
  public:
    static constexpr std::string_view kEmpty = "Empty";

    struct claim {
        std::string refusal;  // empty when admitted, else the refusal JSON
        std::uint64_t ticket = 0;
        bool admitted() const { return refusal.empty(); }
    };

    // Claims the slot for `name`.
    claim setRunningApi(const std::string& name);
    // Releases an admitted claim; does nothing unless the slot still holds it.
    void cleanRunningApi(const claim& admitted);
    // True when the running operation is exactly `name` ("Empty" when none runs).
    bool compareRunningApi(std::string_view name) const;
    // True while the slot still holds the admission with `ticket`: no Logout has
    // overtaken that call.
    bool holds(std::uint64_t ticket) const;
    std::string runningApi() const;

  private:
    mutable std::shared_mutex mutex_;
    std::string running_{kEmpty};
    std::uint64_t ticket_ = 0;
    std::uint64_t nextTicket_ = 0;
};

// The frame of every guarded operation: its call line, the claim on `guard`,
// `work`, the release, and its ending line (with the result when
// `endingWithResult`; SetStoreDir and SetConfigFilePath end without it). With
// `stopFailures` a failure raised by `work` is logged and answered with 55.
std::string runGuarded(apiCallGuard& guard, const std::string& name, bool endingWithResult,
                       bool stopFailures, const std::function<std::string()>& work);
// The same, for an operation that asks later whether it was overtaken: `work`
// gets its admission.
std::string runGuarded(apiCallGuard& guard, const std::string& name, bool endingWithResult,
                       bool stopFailures,
                       const std::function<std::string(const apiCallGuard::claim&)>& work);

}  // namespace mirel
