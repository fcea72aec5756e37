/*
 * Drives the three popup views through their status calls. It checks which buttons and labels
 * show, their titles and frames, the signals their buttons emit and the English titles after a
 * language change. One test saves a screenshot of the version popup under artefacts.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "client/widgets/check_info_message_view.h"
#include "client/widgets/push_login_view.h"
#include "client/widgets/versions_tips_view.h"
#include "tests/widgets/test_language.h"

using namespace mirel::client;

// Status 1 shows the popup with only the cancel button, titled "确定", at 168, 118. Status 0 adds
// the go-back button and description, and cancel reads "取消". Unknown status 7 still shows a hidden
// popup and keeps the earlier texts.
TEST(VersionsTipsView, StatusesShowTheirButtons) {
    QWidget window;
    window.resize(320, 400);
    auto* popup = new VersionsTipsView(&window);
    popup->hide();
    window.show();
    popup->setVersionStatus(1);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_TRUE(popup->goBackBtn()->isHidden());
    EXPECT_TRUE(popup->descLabel()->isHidden());
    EXPECT_FALSE(popup->cancelBtn()->isHidden());
    EXPECT_EQ(popup->cancelBtn()->defaultTitle(), "确定");
    EXPECT_EQ(popup->cancelBtn()->geometry(), QRect(168, 118, 68, 32));

    popup->setVersionStatus(0);
    EXPECT_FALSE(popup->goBackBtn()->isHidden());
    EXPECT_FALSE(popup->descLabel()->isHidden());
    EXPECT_EQ(popup->descLabel()->text(), "检测到新版本，是否立即去升级?");
    EXPECT_EQ(popup->cancelBtn()->defaultTitle(), "取消");

    popup->hide();
    popup->setVersionStatus(7);  // unknown: shown, texts as they were
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->titleLabel()->text(), "发现新版本");
    QDir().mkpath("artefacts");
    window.grab().save("artefacts/versions_tips_view.png");
}

// Status 0 after 1 must undo what 1 changed: close hidden again, the description row back, go-back
// hidden.
TEST(PushLoginView, StatusZeroAfterOneRestoresItsRow) {
    PushLoginView popup;
    popup.setTipsTypeStatus(1);
    EXPECT_FALSE(popup.closeBtn()->isHidden());
    EXPECT_TRUE(popup.descLabel()->isHidden());
    popup.setTipsTypeStatus(0);
    EXPECT_TRUE(popup.closeBtn()->isHidden());
    EXPECT_FALSE(popup.descLabel()->isHidden());
    EXPECT_TRUE(popup.goBackBtn()->isHidden());
    EXPECT_EQ(popup.descLabel()->text(), "返回登录页");
}

// Under status 1, go-back emits quitRequested and cancel hides the popup. Under status 0, cancel
// emits logoutRequested and the popup stays visible. Point 10, 10 lies inside each button.
TEST(PushLoginView, ButtonsActByStatus) {
    QWidget window;
    window.resize(320, 400);
    auto* popup = new PushLoginView(&window);
    window.show();
    QSignalSpy logout(popup, &PushLoginView::logoutRequested);
    QSignalSpy quit(popup, &PushLoginView::quitRequested);

    popup->setTipsTypeStatus(1);
    QTest::mouseClick(popup->goBackBtn(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(quit.count(), 1);
    QTest::mouseClick(popup->cancelBtn(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(popup->isHidden());

    popup->show();
    popup->setTipsTypeStatus(0);
    QTest::mouseClick(popup->cancelBtn(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(logout.count(), 1);
    EXPECT_FALSE(popup->isHidden()) << "signing out leaves the popup to the window";
}

// Message 0 hides cancel and titles go-back "重新登录". Index 9 lies outside the table and leaves the
// current message at 0.
TEST(CheckInfoMessageView, MessagesAndLanguageSwitch) {
    CheckInfoMessageView view;
    view.resize(720, 480);
    view.setTipsInformation(0);
    EXPECT_EQ(view.titleLabel()->text(), "修改密码成功");
    EXPECT_TRUE(view.cancelBtn()->isHidden());
    EXPECT_EQ(view.goBackBtn()->defaultTitle(), "重新登录");
    view.setTipsInformation(9);  // outside the table: nothing changes
    EXPECT_EQ(view.tipsInformation(), 0);

    test::englishTexts = true;
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&view, &change);
    test::englishTexts = false;
    EXPECT_EQ(view.goBackBtn()->defaultTitle(), "Sign in again");
    EXPECT_EQ(view.cancelBtn()->defaultTitle(), "Cancel");
}
