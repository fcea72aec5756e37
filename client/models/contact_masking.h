#pragma once

#include <QString>

namespace mirel::client {

// A phone number as the retrieval dialog shows it: the 4th to the 7th character
// replaced by "****", the rest kept. A shorter number keeps at most its first
// three characters and ends in "****", so no part meant to be hidden shows.
QString maskedPhoneNumber(const QString& number);

// A method line: the localised key alone while no value is set, else the key,
// a blank and the value.
QString contactLine(const QString& label, const QString& value);

}  // namespace mirel::client
