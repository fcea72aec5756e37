#pragma once

#include <QString>

namespace mirel::client {

// The text of a localisation key in the language chosen now (the program's
// lookup, BundleNew, answers it); a key without a translation shows the key.
QString localizedString(const QString& key);

// The key of the format "<label>:<value>" (%1 the localised label, %2 the
// value): each language sets its own spacing around the colon.
inline const QString kLabelledValueKey = QStringLiteral("%1:%2");

}  // namespace mirel::client
