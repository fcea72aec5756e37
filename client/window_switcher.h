#pragma once

#include <cstdint>

namespace mirel::client {

// What a window's content may ask of the program as a whole: which of the two
// top-level windows is current, and the end of the program. The application
// delegate answers; a switch while the program is ending does nothing.
// Main thread only.
class WindowSwitcher {
  public:
    virtual ~WindowSwitcher() = default;
    // Closes the current window and shows a new login / main window; nothing
    // when that window is already current.
    virtual void goLoginWindow() = 0;
    virtual void goHomeWindow() = 0;
    // As goLoginWindow, for a session that ended because signing in again was
    // refused with `result`: the new login window shows that refusal's warning.
    virtual void goLoginWindowAfterRefusal(std::int64_t result) = 0;
    // Ends the program after its quit clean-up.
    virtual void closeApp() = 0;
};

}  // namespace mirel::client
