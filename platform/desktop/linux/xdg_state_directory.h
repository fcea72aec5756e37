#pragma once

#include <QString>

#include "platform/desktop/store_directory.h"

namespace mirel::desktop {

// The per-user state directory "<state home>/<identifier>" ("$XDG_STATE_HOME", or
// "~/.local/state"), created owner-only. An existing directory of ours with wider
// permissions is narrowed to 0700.
class XdgStateDirectory : public StoreDirectory {
  public:
    // `stateHome` empty: taken from the environment at each ensure().
    XdgStateDirectory(QString identifier, QString stateHome = {});

    Result ensure() override;

    // "$XDG_STATE_HOME" when it is absolute, else "~/.local/state".
    static QString defaultStateHome();

  private:
    QString identifier_;
    QString stateHome_;
};

}  // namespace mirel::desktop
