#pragma once

#include <QString>
#include <functional>

namespace mirel::desktop {

// Local desktop notifications ("user notifications"). Main thread only.
class UserNotifier {
  public:
    virtual ~UserNotifier() = default;

    // Asks for permission to show notifications. `done` runs once, on the main
    // thread, with an empty error text when the request succeeded, else the reason.
    // Whether permission was granted is not reported.
    virtual void requestAuthorization(std::function<void(const QString& error)> done) = 0;
    // Shows one notification; returns at once. Failures are logged, never raised.
    virtual void post(const QString& title, const QString& body) = 0;
};

}  // namespace mirel::desktop
