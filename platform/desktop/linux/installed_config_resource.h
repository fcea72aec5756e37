#pragma once

#include <QStringList>

#include "platform/desktop/config_resource.h"

namespace mirel::desktop {

// "config.json" next to the program (the build tree) or in "<prefix>/share/<dir>"
// beside "<prefix>/bin" (an installed program); the first that exists wins.
class InstalledConfigResource : public ConfigResource {
  public:
    // `programDir`: the running program's directory; `shareDir`: the folder name
    // under share/.
    InstalledConfigResource(QString programDir, QString shareDir);

    QString path() const override;
    // The places looked at, in order.
    QStringList candidates() const;

  private:
    QString programDir_;
    QString shareDir_;
};

}  // namespace mirel::desktop
