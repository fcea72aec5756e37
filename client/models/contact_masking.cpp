/*
 * Formats a contact method for display; for example, "12345" becomes "123****" and "1234567890"
 * becomes "123****890".
 */
#include "client/models/contact_masking.h"

namespace mirel::client {

QString maskedPhoneNumber(const QString& number) {
    const QString stars = QStringLiteral("****");
    if (number.isEmpty())
        return number;
    if (number.size() < 7)
        return number.left(qMin<qsizetype>(3, number.size() - 1)) + stars;
    return number.left(3) + stars + number.mid(7);
}

QString contactLine(const QString& label, const QString& value) {
    return value.isEmpty() ? label : label + QLatin1Char(' ') + value;
}

}  // namespace mirel::client
