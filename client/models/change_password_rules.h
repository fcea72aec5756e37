#pragma once

#include <QString>
#include <optional>

namespace mirel::client {

// The change-password dialog's decisions, apart from its widgets: the local
// check before the request, the length cut while typing, the field marks of a
// status and what a reply of the agent leads to.

// A password field never holds more than this many characters.
inline constexpr int kPasswordFieldLimit = 36;

// `text` cut to its first kPasswordFieldLimit characters.
QString cutPasswordText(const QString& text);

// The local check of account a, new password b and confirmation c: nothing when
// the request may go out, else 1 + 4 (a empty) + 8 (b empty) + 16 (b empty or
// c differs from b), which the dialog takes as "check the fields".
std::optional<int> passwordCheckValue(const QString& a, const QString& b, const QString& c);

// Statuses the dialog acts on; any other value asks it to check its fields.
enum PasswordStatus : int {
    kPasswordStatusReset = 1,
    kPasswordStatusRefusedNew = 5,
    kPasswordStatusWrongOld = 6,
    kPasswordStatusFailed = 7,
};

// Which fields are highlighted and the warning key shown (empty: warning hidden).
struct PasswordFieldMarks {
    bool oldMarked = false;
    bool newMarked = false;
    bool confirmMarked = false;
    QString warningKey;
    bool operator==(const PasswordFieldMarks&) const = default;
};

// The marks for `status` given the three field texts.
PasswordFieldMarks passwordFieldMarks(int status, const QString& oldText, const QString& newText,
                                      const QString& confirmText);

// What one reply code of the password change leads to.
struct PasswordReplyStep {
    QString logLine;         // debug line for the application log; empty for none
    int buttonStyle = 1;     // the confirm button's style afterwards
    bool succeeded = false;  // the success steps follow
    int status = 0;          // status for the dialog when it did not succeed
};

// `code` 0 stands for a reply without a usable code: it ends the wait like any
// other failure instead of leaving the spinner turning.
PasswordReplyStep passwordReplyStep(int code);

}  // namespace mirel::client
