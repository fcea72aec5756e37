/*
 * Builds LoginView and checks its fixed 320 by 500 layout, the error highlight of its three
 * fields, the warning line's placement, popups stacking above the fields, dragging of a frameless
 * window and English texts after a language switch. Language switches set test::englishTexts and
 * send LanguageChange events, then reset the flag. Screenshots go to an artefacts directory under
 * the working directory.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include "client/views/login_view.h"
#include "tests/widgets/test_language.h"

using namespace mirel::client;

// Every child frame is fixed in view coordinates; changing the layout means changing these
// rectangles.
TEST(LoginView, ChildrenAtTheirFrames) {
    LoginView view;
    EXPECT_EQ(view.size(), QSize(320, 500));
    EXPECT_EQ(view.closeBtn()->geometry(), QRect(16, 12, 12, 12));
    EXPECT_EQ(view.languageSelectBtn()->geometry(), QRect(287, 8, 17, 18));
    EXPECT_EQ(view.productIcon()->geometry(), QRect(120, 66, 80, 80));
    EXPECT_EQ(view.accountTextView()->geometry(), QRect(20, 187, 280, 32));
    EXPECT_EQ(view.passwordTextView()->geometry(), QRect(20, 253, 280, 32));
    EXPECT_EQ(view.companyCodeTextView()->geometry(), QRect(20, 319, 280, 32));
    EXPECT_EQ(view.loginBtn()->geometry(), QRect(20, 409, 280, 32));
    EXPECT_EQ(view.rememberPasswordCheckBox()->geometry(), QRect(20, 366, 140, 16));
    EXPECT_EQ(view.autoLoginCheckBox()->geometry(), QRect(160, 366, 140, 16));
    // A check box's label keeps a gap from its box; the agreement link stands
    // where that box's label would.
    for (CheckBox* box : {view.rememberPasswordCheckBox(), view.autoLoginCheckBox()})
        EXPECT_EQ(box->text()->x(), box->button()->geometry().right() + 1 + CheckBox::kLabelGap);
    // The agreement link starts where that check box's label would: box x plus button width plus
    // CheckBox::kLabelGap.
    EXPECT_EQ(view.readAgreementBtn()->x(), view.agreementCheckBox()->x() +
                                                view.agreementCheckBox()->button()->width() +
                                                CheckBox::kLabelGap);
    // Both popups share the frame 30, 175, 260 by 166, over the middle of the fields.
    EXPECT_EQ(view.versionsTipsView()->geometry(), QRect(30, 175, 260, 166));
    EXPECT_EQ(view.pushLoginView()->geometry(), QRect(30, 175, 260, 166));
    EXPECT_EQ(view.version()->geometry(), QRect(0, 470, 320, 30));
    EXPECT_EQ(view.passwordTextView()->textField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(view.loginBtn()->defaultTitle(), "登录");
    EXPECT_EQ(view.loginBtn()->selectedTitle(), "登录");
    EXPECT_TRUE(view.warninglabel()->isHidden());
}

// Traced: 15 lights all three fields, and 1 leaves the account field unlit. After 8 and then 3,
// account and company are lit and password is not, so a call changes only some fields. A redraw
// keeps the highlights; a LanguageChange clears them.
TEST(LoginView, ErrorMaskHighlightsOnlyItsFields) {
    LoginView view;
    view.setEnterErrorStatus(15);
    EXPECT_TRUE(view.accountTextView()->ishighlighted());
    EXPECT_TRUE(view.passwordTextView()->ishighlighted());
    EXPECT_TRUE(view.companyCodeTextView()->ishighlighted());
    view.setEnterErrorStatus(1);
    EXPECT_FALSE(view.accountTextView()->ishighlighted());
    view.setEnterErrorStatus(8);
    view.setEnterErrorStatus(3);  // account only; the others keep their look
    EXPECT_TRUE(view.accountTextView()->ishighlighted());
    EXPECT_FALSE(view.passwordTextView()->ishighlighted());
    EXPECT_TRUE(view.companyCodeTextView()->ishighlighted());
    view.update();
    QApplication::processEvents();
    EXPECT_TRUE(view.accountTextView()->ishighlighted()) << "a redraw keeps the highlights";

    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&view, &change);
    EXPECT_FALSE(view.accountTextView()->ishighlighted()) << "a language switch clears them";
}

// The label is the text width plus 30, with its x at (320 − width − 30) / 2 + 14. The 14-wide icon
// sits just left of it. For empty text (width 0): x = 145 + 14 = 159, the icon at 145, the label
// 30 wide.
TEST(LoginView, WarningPairIsCentred) {
    LoginView view;
    view.setWarningStr("");
    EXPECT_EQ(view.warninglabel()->geometry(), QRect(159, 37, 30, 18));
    EXPECT_EQ(view.warningIcon()->geometry(), QRect(145, 38, 14, 14));
    view.setWarningStr("账号密码错误");
    const QRect line = view.warninglabel()->geometry();
    EXPECT_FALSE(view.warninglabel()->isHidden());
    EXPECT_EQ(view.warningIcon()->x(), line.x() - 14);
    const qreal width =
        BaseView::getLabelWidthFromString("账号密码错误", view.warninglabel()->font());
    EXPECT_EQ(line.x(), static_cast<int>((320 - width - 30) / 2 + 14));
    EXPECT_EQ(line.width(), static_cast<int>(width + 30));
    view.hideWarning();
    EXPECT_TRUE(view.warningIcon()->isHidden());
}

// The popup spans y 175 to 341 and the instance field y 319 to 351. Point 50, 330 lies in both,
// and the hit must land on the popup or one of its children.
TEST(LoginView, PopupsStayAboveTheFieldsTheyOverlap) {
    LoginView view;
    view.show();
    view.versionsTipsView()->setVersionStatus(0);
    // The instance-identifier field lies under the lower part of the popup.
    QWidget* top = view.childAt(QPoint(50, 330));
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(view.versionsTipsView()->isAncestorOf(top) || top == view.versionsTipsView());
}

// Pressing at 160, 20 and moving to 190, 50 with the left button held should move the frameless
// window by 30, 30. The move is sent directly so it carries the held button.
TEST(LoginView, DraggingTheBackgroundMovesTheWindow) {
    LoginView view;
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.show();
    view.move(100, 100);
    const QPoint before = view.pos();
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(160, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(190, 50), view.mapToGlobal(QPointF(190, 50)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(190, 50));
    EXPECT_EQ(view.pos(), before + QPoint(30, 30));
}

// sendEvent does not pass an event on to children, so LanguageChange goes to the view and then to
// every child. The English texts come from the test table while the flag is set. The flag is reset
// before the checks, which read texts set during the switch.
TEST(LoginView, ScreenshotsInBothLanguages) {
    LoginView view;
    view.setLanguageRows({"Chinese", "English"});
    view.show();
    QDir().mkpath("artefacts");
    view.grab().save("artefacts/login_view_zh.png");
    test::englishTexts = true;
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&view, &change);
    for (QWidget* child : view.findChildren<QWidget*>())
        QCoreApplication::sendEvent(child, &change);
    view.setWarningStr("账号密码错误");
    view.grab().save("artefacts/login_view_en.png");
    test::englishTexts = false;
    EXPECT_EQ(view.loginBtn()->defaultTitle(), "Sign in");
    EXPECT_EQ(view.accountTextView()->textField()->placeholderText(), "User name");
}
