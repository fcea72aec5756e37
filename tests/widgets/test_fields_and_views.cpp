/*
 * Checks the client's text-entry helpers, views, check box and factory. It covers
 * UserInfoFormatter's character rule, how a BaseTextField with the factory's validator takes typed
 * and inserted text, a BaseView that stops presses from reaching its parent, the frames and
 * highlight of BaseTextFiedView and CheckBox, and the label kinds WidgetFactory builds. The
 * language test sets test::englishTexts for a single LanguageChange event. The test lookup then
 * answers in English only while that event is handled.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "client/widgets/base_button.h"
#include "client/widgets/base_text_fied_view.h"
#include "client/widgets/base_view.h"
#include "client/widgets/check_box.h"
#include "client/widgets/user_info_formatter.h"
#include "client/widgets/widget_factory.h"
#include "tests/widgets/test_language.h"

using namespace mirel::client;

// Empty text and exactly 128 characters pass, and 129 fails. The long valid case shows the
// punctuation accepted. CJK text, a space, '#', '%' and a newline are each refused.
TEST(UserInfoFormatter, AcceptsOnlyTheDocumentedSetUpTo128Characters) {
    struct {
        QString text;
        bool valid;
    } cases[] = {{"", true},
                 {"alice.B-01@corp_x/y:z", true},
                 {QString(128, 'a'), true},
                 {QString(129, 'a'), false},
                 {"中文", false},
                 {"a b", false},
                 {"a#b", false},
                 {"100%", false},
                 {"ok\n", false}};
    for (const auto& c : cases)
        EXPECT_EQ(UserInfoFormatter::isPartialStringValid(c.text), c.valid) << c.text.toStdString();
}

// A refused partial string rejects the whole insert, so "d e" adds nothing, not even its letters.
// Backspace still edits. Formatter type 1 yields no validator at all.
TEST(UserInfoFormatter, RefusesAPasteWithOneBadCharacterWhole) {
    BaseTextField field;
    field.setValidator(WidgetFactory::GetFormatter(0, &field));
    QTest::keyClicks(&field, "abc");
    field.insert("d e");  // one refused character: nothing of it lands
    EXPECT_EQ(field.text(), "abc");
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), "ab");
    EXPECT_EQ(WidgetFactory::GetFormatter(1), nullptr);
}

namespace {
// A parent that counts the presses that reach it.
class CountingParent : public QWidget {
  public:
    // Counts the presses that reach the parent, which happens only when the child under the cursor
    // ignores them.
    int presses = 0;

  protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};
}  // namespace

// The overlay is created after the button, so it sits on top and childAt returns it. Its press
// stops there. A plain QWidget ignores the press, so the press propagates and the parent counts
// it. Once both are hidden, the button underneath is hit again.
TEST(BaseView, OverlaySwallowsClicksMeantForControlsBelow) {
    CountingParent window;
    window.resize(300, 200);
    auto* button = new BaseButton(QRect(10, 10, 100, 32), &window);
    auto* overlay = new BaseView(QRect(0, 0, 300, 200), &window);
    window.show();
    EXPECT_EQ(window.childAt(50, 20), overlay);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(window.presses, 0) << "a BaseView passes no click on";

    auto* plain = new QWidget(&window);
    plain->setGeometry(0, 0, 300, 200);
    plain->show();
    QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(window.presses, 1) << "an ordinary widget does";
    plain->hide();
    overlay->hide();
    EXPECT_EQ(window.childAt(50, 20), button);
}

// Each close_Ato_Btn call returns a distinct widget. Text width is 0 for empty text, capped at 432
// for a very long string, and positive for CJK text.
TEST(BaseView, FactoriesAndTextWidth) {
    BaseView view;
    EXPECT_NE(view.close_Ato_Btn(), view.close_Ato_Btn());
    EXPECT_EQ(BaseView::getLabelWidthFromString(QString(), QFont()), 0);
    EXPECT_LE(BaseView::getLabelWidthFromString(QString(500, 'W'), QFont()), 432);
    EXPECT_GT(BaseView::getLabelWidthFromString("账号", QFont()), 0);
}

// The view takes its point as origin with a 280 by 32 frame. The field is inset to 8, 9 at 264 by
// 16. The true flag gives password echo, and the title becomes the placeholder.
TEST(BaseTextFiedView, ErrorLookAndRetranslatedPlaceholder) {
    BaseTextFiedView view("账号", QPoint(20, 40), true);
    EXPECT_EQ(view.geometry(), QRect(20, 40, 280, 32));
    EXPECT_EQ(view.textField()->geometry(), QRect(8, 9, 264, 16));
    EXPECT_EQ(view.textField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(view.textField()->placeholderText(), "账号");
    // The cacheKey comparison shows that highlighting swaps the border pixmap and clearing brings
    // the very same pixmap back.
    const qint64 normal = view.border()->pixmap().cacheKey();
    view.setIshighlighted(true);
    EXPECT_NE(view.border()->pixmap().cacheKey(), normal);
    view.setIshighlighted(false);
    EXPECT_EQ(view.border()->pixmap().cacheKey(), normal);

    test::englishTexts = true;
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&view, &change);
    test::englishTexts = false;
    EXPECT_EQ(view.textField()->placeholderText(), "Account");
}

// The 16-pixel box sits at y 8 = 24 − 16, against the bottom of the 24-high frame. An empty label
// stays empty, and each click toggles the check.
TEST(CheckBox, ChildrenSitFromTheBottomLeftCorner) {
    CheckBox box(QRect(0, 0, 120, 24), "");
    EXPECT_EQ(box.button()->geometry(), QRect(0, 8, 16, 16));
    EXPECT_TRUE(box.text()->text().isEmpty());
    box.button()->click();
    EXPECT_TRUE(box.button()->isChecked());
    box.button()->click();
    EXPECT_FALSE(box.button()->isChecked());
}

// Type 5 gives a 0 by 0 label. Type 4 prefixes two spaces and is fixed at 270 by 24. Type 0 sizes
// itself to its text.
TEST(WidgetFactory, LabelTypes) {
    EXPECT_EQ(WidgetFactory::GetTextField(5, "x", QPoint(3, 4))->size(), QSize(0, 0));
    QLabel* boxed = WidgetFactory::GetTextField(4, "text", QPoint(0, 0));
    EXPECT_EQ(boxed->text(), "  text");
    EXPECT_EQ(boxed->size(), QSize(270, 24));
    EXPECT_GT(WidgetFactory::GetTextField(0, "账号", QPoint(0, 0))->width(), 0);
}
