// The account dialogs' decisions: the local check value, the warnings and field
// marks it leads to, the 36-character cut, the reply table and the masked contact values.
#include <QtTest>

#include "client/models/change_password_rules.h"
#include "client/models/contact_masking.h"

using namespace mirel::client;

class ChangePasswordRulesTest : public QObject {
    Q_OBJECT
  private slots:
    void localCheckValue_data();
    void localCheckValue();
    void fieldMarks_data();
    void fieldMarks();
    void cutKeepsTheFirst36Characters();
    void replyTable_data();
    void replyTable();
    void phoneNumberMasking_data();
    void phoneNumberMasking();
    void contactLineShowsTheValueOnlyWhenSet();
};

void ChangePasswordRulesTest::localCheckValue_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<int>("value");  // 0: the request may go out
    // The rows pin the check value for each case. A difference between the new password and its
    // confirmation gives 17, as do an empty confirmation and a difference in letter case alone.
    QTest::newRow("all set and equal") << "alice"
                                       << "secret1"
                                       << "secret1" << 0;
    QTest::newRow("confirmation differs") << "alice"
                                          << "secret1"
                                          << "secret2" << 17;
    QTest::newRow("confirmation empty") << "alice"
                                        << "secret1"
                                        << "" << 17;
    // An empty new password gives 25 whether the confirmation is empty or set, so the emptiness is
    // reported rather than the mismatch.
    QTest::newRow("new empty, confirmation set") << "alice"
                                                 << ""
                                                 << "secret1" << 25;
    QTest::newRow("both new empty") << "alice"
                                    << ""
                                    << "" << 25;
    // A missing account gives 5 when the passwords match and 29 when every field is empty.
    QTest::newRow("no account") << ""
                                << "secret1"
                                << "secret1" << 5;
    QTest::newRow("nothing at all") << ""
                                    << ""
                                    << "" << 29;
    QTest::newRow("case differs") << "alice"
                                  << "Secret1"
                                  << "secret1" << 17;
}

void ChangePasswordRulesTest::localCheckValue() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(int, value);
    // value_or(0) turns an empty optional into 0, so the "may go out" row passes whether the
    // function returns nothing or an explicit 0.
    QCOMPARE(passwordCheckValue(account, password, confirmation).value_or(0), value);
}

void ChangePasswordRulesTest::fieldMarks_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("oldText");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("confirmText");
    QTest::addColumn<bool>("oldMarked");
    QTest::addColumn<bool>("newMarked");
    QTest::addColumn<bool>("confirmMarked");
    QTest::addColumn<QString>("warning");
    const QString empty = QStringLiteral("输入密码为空");
    const QString differ = QStringLiteral("两次输入密码不一致");
    // Status 1 clears every mark and leaves the warning key empty.
    QTest::newRow("reset clears everything") << 1 << ""
                                             << ""
                                             << "" << false << false << false << "";
    QTest::newRow("every field empty") << 17 << ""
                                       << ""
                                       << "" << true << true << true << empty;
    QTest::newRow("only new empty") << 25 << "old"
                                    << ""
                                    << "abc" << false << true << false << empty;
    // Status 17 marks all three fields when all are empty. On a mismatch it leaves an empty old
    // field unmarked, so the marks depend on the texts as well as on the status.
    QTest::newRow("mismatch unmarks an empty old field")
        << 17 << ""
        << "abc"
        << "abd" << false << true << true << differ;
    // Status 5 marks the new and confirmation fields with a plain English key, while statuses 6
    // and 7 mark only the old field.
    QTest::newRow("refused new password")
        << 5 << "old"
        << "abc"
        << "abc" << false << true << true << "Invalid New Password";
    QTest::newRow("wrong old password")
        << 6 << "old"
        << "abc"
        << "abc" << true << false << false << QStringLiteral("请输入正确密码");
    QTest::newRow("other failure")
        << 7 << "old"
        << "abc"
        << "abc" << true << false << false << QStringLiteral("操作失败请稍后重试");
}

void ChangePasswordRulesTest::fieldMarks() {
    QFETCH(int, status);
    QFETCH(QString, oldText);
    QFETCH(QString, newText);
    QFETCH(QString, confirmText);
    QFETCH(bool, oldMarked);
    QFETCH(bool, newMarked);
    QFETCH(bool, confirmMarked);
    QFETCH(QString, warning);
    const PasswordFieldMarks expected{oldMarked, newMarked, confirmMarked, warning};
    const PasswordFieldMarks marks = passwordFieldMarks(status, oldText, newText, confirmText);
    QCOMPARE(marks.oldMarked, expected.oldMarked);
    QCOMPARE(marks.newMarked, expected.newMarked);
    QCOMPARE(marks.confirmMarked, expected.confirmMarked);
    QCOMPARE(marks.warningKey, expected.warningKey);
}

// Text of 36 characters or fewer comes back unchanged. Anything longer keeps its first 36
// characters, whatever follows.
void ChangePasswordRulesTest::cutKeepsTheFirst36Characters() {
    const QString exact(36, QLatin1Char('a'));
    QCOMPARE(cutPasswordText(exact), exact);
    QCOMPARE(cutPasswordText(exact + QLatin1Char('b')), exact);
    QCOMPARE(cutPasswordText(exact + QString(90, QLatin1Char('c'))), exact);
    QCOMPARE(cutPasswordText(QStringLiteral("short")), QStringLiteral("short"));
}

void ChangePasswordRulesTest::replyTable_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<int>("buttonStyle");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<int>("status");
    // Code 200 is the only row that succeeds, with button style 0 and status 0. Codes 465 and 403
    // map to statuses 5 and 6, each with its own log line.
    QTest::newRow("200") << 200 << QStringLiteral("修改密码成功") << 0 << true << 0;
    QTest::newRow("465") << 465 << QStringLiteral("修改密码失败 新密码格式不正确") << 1 << false
                         << 5;
    QTest::newRow("403") << 403 << QStringLiteral("修改密码失败 密码不正确") << 1 << false << 6;
    // The other codes, 54 and 165 here, give status 7 with no log line.
    QTest::newRow("time-out") << 54 << "" << 1 << false << 7;
    QTest::newRow("busy") << 165 << "" << 1 << false << 7;
    // A reply without a usable code ends the wait instead of spinning forever.
    QTest::newRow("no code") << 0 << "" << 1 << false << 7;
}

void ChangePasswordRulesTest::replyTable() {
    QFETCH(int, code);
    QFETCH(QString, logLine);
    QFETCH(int, buttonStyle);
    QFETCH(bool, succeeded);
    QFETCH(int, status);
    const PasswordReplyStep step = passwordReplyStep(code);
    QCOMPARE(step.logLine, logLine);
    QCOMPARE(step.buttonStyle, buttonStyle);
    QCOMPARE(step.succeeded, succeeded);
    QCOMPARE(step.status, status);
}

void ChangePasswordRulesTest::phoneNumberMasking_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("shown");
    // The first three digits show, four stars follow, and characters from index 7 on show again:
    // 13812345678 keeps 138 and 5678.
    QTest::newRow("eleven digits") << "13812345678"
                                   << "138****5678";
    QTest::newRow("exactly seven") << "1381234"
                                   << "138****";
    // With seven characters or fewer the tail is empty, and the stars still number four.
    QTest::newRow("six: nothing after the third shows") << "138123"
                                                        << "138****";
    // Three characters show only their first two, and a single character shows none, but the four
    // stars remain. Empty input stays empty.
    QTest::newRow("three: the last one hides") << "138"
                                               << "13****";
    QTest::newRow("one") << "1"
                         << "****";
    QTest::newRow("none") << ""
                          << "";
}

void ChangePasswordRulesTest::phoneNumberMasking() {
    QFETCH(QString, number);
    QFETCH(QString, shown);
    QCOMPARE(maskedPhoneNumber(number), shown);
}

void ChangePasswordRulesTest::contactLineShowsTheValueOnlyWhenSet() {
    // An empty value yields the label alone, with no trailing space. A set value is joined after
    // one space.
    QCOMPARE(contactLine(QStringLiteral("通过手机"), QString()), QStringLiteral("通过手机"));
    QCOMPARE(contactLine(QStringLiteral("通过邮箱"), QStringLiteral("a@b.example")),
             QStringLiteral("通过邮箱 a@b.example"));
}

// QTEST_GUILESS_MAIN gives a QCoreApplication, which is enough for these plain functions.
QTEST_GUILESS_MAIN(ChangePasswordRulesTest)
#include "test_change_password_rules.moc"
