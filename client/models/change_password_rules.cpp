/*
 * Pure rules for the change-password dialog, with no widgets involved: a length cut, a bit-sum
 * check before sending, field marks for each status, and a mapping from reply codes.
 */
#include "client/models/change_password_rules.h"

namespace mirel::client {

QString cutPasswordText(const QString& text) {
    // Example: a 40-character text keeps only its first 36.
    return text.size() > kPasswordFieldLimit ? text.left(kPasswordFieldLimit) : text;
}

std::optional<int> passwordCheckValue(const QString& a, const QString& b, const QString& c) {
    // The only passing case is all three non-empty with c equal to b.
    if (!a.isEmpty() && !b.isEmpty() && !c.isEmpty() && c == b)
        return std::nullopt;
    // Example: a "x", b "", c "" gives 1 + 8 + 16 = 25. A non-empty, b "p", c "q" gives 1 + 16 =
    // 17.
    int value = 1;
    if (a.isEmpty())
        value += 4;
    if (b.isEmpty())
        value += 8;
    if (b.isEmpty() || c != b)
        value += 16;
    return value;
}

PasswordFieldMarks passwordFieldMarks(int status, const QString& oldText, const QString& newText,
                                      const QString& confirmText) {
    PasswordFieldMarks marks;
    if (status == kPasswordStatusReset)
        return marks;
    const QString empty = QStringLiteral("输入密码为空");
    if (oldText.isEmpty()) {
        marks.oldMarked = true;
        marks.warningKey = empty;
    }
    if (newText.isEmpty()) {
        marks.newMarked = true;
        marks.warningKey = empty;
    }
    if (confirmText.isEmpty()) {
        marks.confirmMarked = true;
        marks.warningKey = empty;
    }
    // A mismatch replaces the empty-field marks entirely, so an empty old field loses its mark.
    if (!newText.isEmpty() && !confirmText.isEmpty() && newText != confirmText)
        marks = {false, true, true, QStringLiteral("两次输入密码不一致")};
    // A refusal status from the agent overrides every local mark.
    if (status == kPasswordStatusRefusedNew)
        marks = {false, true, true, QStringLiteral("Invalid New Password")};
    else if (status == kPasswordStatusWrongOld)
        marks = {true, false, false, QStringLiteral("请输入正确密码")};
    else if (status == kPasswordStatusFailed)
        marks = {true, false, false, QStringLiteral("操作失败请稍后重试")};
    return marks;
}

PasswordReplyStep passwordReplyStep(int code) {
    switch (code) {
        case 200:
            return {QStringLiteral("修改密码成功"), 0, true, 0};
        case 465:
            return {QStringLiteral("修改密码失败 新密码格式不正确"), 1, false,
                    kPasswordStatusRefusedNew};
        case 403:
            return {QStringLiteral("修改密码失败 密码不正确"), 1, false, kPasswordStatusWrongOld};
        default:
            // Unknown codes, 0 included, fail without a log line.
            return {QString(), 1, false, kPasswordStatusFailed};
    }
}

}  // namespace mirel::client
