#pragma once

#include <QValidator>

namespace mirel::client {

// Restricts account, password and instance-identifier fields to at most 128
// characters of letters, digits and . @ _ - / :. A keystroke or paste that would
// break the rule is refused whole; the field keeps its previous text.
class UserInfoFormatter : public QValidator {
    Q_OBJECT
  public:
    static constexpr int kMaxLength = 128;
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
    // The same rule as a plain test.
    static bool isPartialStringValid(const QString& text);
};

}  // namespace mirel::client
