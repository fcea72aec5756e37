#pragma once

#include <QString>

namespace mirel::client {

// The text of a localisation key in the language chosen now (the program's
// lookup, BundleNew, answers it); a key without a translation shows the key.
QString localizedString(const QString& key);

}  // namespace mirel::client
