#pragma once

#include <QString>

namespace mirel::desktop {

// The configuration file "config.json" shipped with the program.
class ConfigResource {
  public:
    virtual ~ConfigResource() = default;

    // Absolute path of the installed file, or an empty text when it is missing.
    virtual QString path() const = 0;
};

}  // namespace mirel::desktop
