#pragma once

namespace mirel::desktop {

// Whether the program starts when the user logs in. Failures are silent: a query
// that cannot look answers false and a change that cannot be made does nothing.
class LoginItems {
  public:
    virtual ~LoginItems() = default;

    // True when some start-at-login entry points at this program.
    virtual bool isEnabled() const = 0;
    // Adds one entry (none when one already exists), or removes every entry that
    // points at this program.
    virtual void setEnabled(bool enabled) = 0;
};

}  // namespace mirel::desktop
