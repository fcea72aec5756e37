#include "client/widgets/user_info_formatter.h"

#include <QRegularExpression>

namespace mirel::client {

bool UserInfoFormatter::isPartialStringValid(const QString& text) {
    // Anchored at both ends of the whole text (a plain "$" would let a final line feed through).
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral(R"(([a-zA-Z0-9]|[.@_\-/:])*)")));
    return text.size() <= kMaxLength && allowed.match(text).hasMatch();
}

QValidator::State UserInfoFormatter::validate(QString& input, int&) const {
    return isPartialStringValid(input) ? Acceptable : Invalid;
}

}  // namespace mirel::client
