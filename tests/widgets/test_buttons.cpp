/*
 * Exercises the client's button widgets with real Qt events. Each test puts a button into
 * ButtonFixture's window, drives it with QTest mouse calls or sent events, and checks signals,
 * state accessors and rendered pixels. render paints a widget onto a transparent image, so any
 * pixel the widget leaves unpainted reads alpha 0, and colour checks see only the widget's own
 * drawing. Subclasses are built first and handed to the fixture, so every test sees the same 100
 * by 32 frame at 10, 10.
 */
#include <gtest/gtest.h>

#include <vector>

#include <QSignalSpy>
#include <QTest>

#include "client/widgets/base_button.h"
#include "client/widgets/get_code_btn.h"
#include "client/widgets/international_number_btn.h"
#include "client/widgets/loading_button.h"
#include "client/widgets/switch_button.h"
#include "client/widgets/ui_style.h"

using namespace mirel::client;

namespace {

// A window holding one button at 10, 10, 100 by 32.
struct ButtonFixture {
    // Parent of the button: the button is destroyed with the fixture. At 200 wide it leaves room
    // right of the button, so a release at button x 150 (window x 160) stays inside the window but
    // outside the button.
    QWidget window;
    BaseButton* button;
    // Takes `made` over through setParent; a null argument builds a plain BaseButton instead.
    explicit ButtonFixture(BaseButton* made = nullptr) {
        window.resize(200, 100);
        button = made ? made : new BaseButton;
        button->setParent(&window);
        button->setGeometry(10, 10, 100, 32);
        // Shows the window so the button takes events as a visible widget.
        window.show();
    }
};

// The widget's own drawing on a clear canvas (no window background behind it).
QImage render(QWidget* widget) {
    // Premultiplied ARGB filled with transparent, so pixels the widget does not paint keep alpha
    // 0. The corner checks depend on that.
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only DrawChildren is passed, so no background fill is added behind the widget; what lands in
    // the image is its paint event and its children.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Renders the whole widget for one pixel; tests that read several pixels call render once and
// sample the image.
QColor pixel(QWidget* widget, int x, int y) {
    return render(widget).pixelColor(x, y);
}

}  // namespace

// Point 50, 16 lies inside the 100 by 32 button, so the click emits once. A press there and a
// release at x 150, past the width, emit nothing. mouseDown is clear after either release.
TEST(BaseButton, ClickIsDeliveredOnReleaseInsideOnly) {
    ButtonFixture f;
    QSignalSpy clicks(f.button, &BaseButton::clicked);
    QTest::mouseClick(f.button, Qt::LeftButton, {}, QPoint(50, 16));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(f.button->mouseDown());

    QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(50, 16));
    EXPECT_TRUE(f.button->mouseDown());
    QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(150, 16));
    EXPECT_EQ(clicks.count(), 1) << "a release outside cancels the click";
    EXPECT_FALSE(f.button->mouseDown());
}

// Disabled stops the clicked signal, yet this test expects mouseDown to stay true after the press
// and release.
TEST(BaseButton, DisabledButtonDeliversNothingButKeepsThePressedFlag) {
    ButtonFixture f;
    f.button->setDisabled(true);
    QSignalSpy clicks(f.button, &BaseButton::clicked);
    QTest::mouseClick(f.button, Qt::LeftButton, {}, QPoint(50, 16));
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_TRUE(f.button->mouseDown());
}

// With setIsHandCursor, an Enter event alone sets mouseDown (the hover look) and the pointing-hand
// cursor; Leave clears mouseDown again.
TEST(BaseButton, HandCursorButtonsShowTheHoverLook) {
    ButtonFixture f;
    f.button->setIsHandCursor(true);
    QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
    QApplication::sendEvent(f.button, &enter);
    EXPECT_TRUE(f.button->mouseDown());
    EXPECT_EQ(f.button->cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.button, &leave);
    EXPECT_FALSE(f.button->mouseDown());
}

// redrawRequests counts update requests, so only calls that change a value may raise it.
TEST(BaseButton, UnchangedValuesRequestNoRedraw) {
    ButtonFixture f;
    f.button->setDefaultTitle("登录");
    const int after_first = f.button->redrawRequests();
    f.button->setDefaultTitle("登录");
    f.button->setSelected(false);
    f.button->setDefaultTitleColor(style::kAccent);
    const int after_colour = f.button->redrawRequests();
    f.button->setDefaultTitleColor(style::rgb(250, 106, 0));
    // The repeated title, setSelected(false) on an unselected button and the switch to kAccent add
    // exactly one request between them. The rgb(250, 106, 0) call adds none, which the test treats
    // as the same colour as kAccent.
    EXPECT_EQ(after_colour, after_first + 1);
    EXPECT_EQ(f.button->redrawRequests(), after_colour);
}

TEST(BaseButton, PrimaryLookAndDisabledLookPixels) {
    ButtonFixture f;
    f.button->setDefaultTitle(" ");
    f.button->setDefaultBackgroundColor(style::kAccent);
    f.button->setSelectedBackgroundColor(style::kAccentPressed);
    f.button->setRectCorners(BaseButton::kAllCorners);
    f.button->setRadius(4);
    // Default look at the centre. The radius-4 rounding of all corners leaves pixel 0, 0
    // unpainted.
    EXPECT_EQ(pixel(f.button, 50, 16), style::kAccent);
    EXPECT_EQ(pixel(f.button, 0, 0).alpha(), 0) << "rounded corner stays clear";
    f.button->setSelected(true);
    EXPECT_EQ(pixel(f.button, 50, 16), style::kAccentPressed);
    // Disabled takes precedence over selected: the centre turns kDisabled while the button is
    // still selected.
    f.button->setDisabled(true);
    EXPECT_EQ(pixel(f.button, 50, 16), style::kDisabled);
}

// The table fixes the mask bits: 4 is top-left, 8 top-right, 1 bottom-left, 2 bottom-right. So 5 =
// 4 + 1 rounds the left side, 12 = 8 + 4 the top, 0 no corner and -1 (every bit set) all four.
TEST(BaseButton, CornerMasksRoundOnlyTheirCorners) {
    struct {
        int mask;
        bool topLeft, topRight, bottomLeft, bottomRight;  // rounded?
    } cases[] = {{5, true, false, true, false},   {10, false, true, false, true},
                 {3, false, false, true, true},   {12, true, true, false, false},
                 {0, false, false, false, false}, {-1, true, true, true, true}};
    for (const auto& c : cases) {
        ButtonFixture f;
        f.button->setDefaultTitle(" ");
        f.button->setDefaultBackgroundColor(Qt::black);
        f.button->setRectCorners(c.mask);
        // Radius 8 puts each corner's outermost pixel well outside the arc, so a rounded corner
        // reads clear.
        f.button->setRadius(8);
        const QImage image = render(f.button);
        auto clear = [&](int x, int y) { return image.pixelColor(x, y).alpha() == 0; };
        EXPECT_EQ(clear(0, 0), c.topLeft) << c.mask;
        // 99 and 31 are the last column and row of the 100 by 32 button.
        EXPECT_EQ(clear(99, 0), c.topRight) << c.mask;
        EXPECT_EQ(clear(0, 31), c.bottomLeft) << c.mask;
        EXPECT_EQ(clear(99, 31), c.bottomRight) << c.mask;
    }
}

// Loading disables the button, starts the spinner, shows its image view and swaps the title for a
// single space. Enabled undoes all four. The repeated Loading call must not save the space as the
// title, or the restored title would not be "登录".
TEST(LoadingButton, SpinsWhileLoadingAndRestoresItsTitle) {
    auto* button = new LoadingButton;
    ButtonFixture f(button);
    button->setDefaultTitle("登录");
    button->setSelectedTitle("登录");
    button->setButtonStatusStyle(LoadingButton::Loading);
    EXPECT_TRUE(button->disabled());
    EXPECT_TRUE(button->spinning());
    EXPECT_EQ(button->defaultTitle(), " ");
    EXPECT_FALSE(button->loadingImageView()->isHidden());
    button->setButtonStatusStyle(LoadingButton::Loading);  // same style: nothing new
    EXPECT_TRUE(button->spinning());
    button->setButtonStatusStyle(LoadingButton::Enabled);
    EXPECT_FALSE(button->disabled());
    EXPECT_FALSE(button->spinning());
    EXPECT_EQ(button->defaultTitle(), "登录");
    EXPECT_TRUE(button->loadingImageView()->isHidden());
}

// setTickInterval(5) shortens each tick so the countdown from 60 ends inside the 10000 ms wait.
// The first click emits and starts counting, which disables the button. That is why the second
// click is dropped.
TEST(GetCodeBtn, ClickOnceThenCountDownAndComeBack) {
    auto* button = new GetCodeBtn;
    ButtonFixture f(button);
    button->setTickInterval(5);
    QSignalSpy clicks(button, &BaseButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(50, 16));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_TRUE(button->counting());
    EXPECT_TRUE(button->disabled());
    EXPECT_EQ(button->defaultTitle(), "重新发送(60s)");
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(50, 16));
    EXPECT_EQ(clicks.count(), 1) << "a click during the countdown does nothing";
    // Waits for the countdown to run out. Then the title returns to "获取验证码" and the button is
    // enabled again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !button->counting(); }, 10000));
    EXPECT_EQ(button->defaultTitle(), "获取验证码");
    EXPECT_FALSE(button->disabled());
}

// Each release toggles selected and still emits clicked. The number label reads "+86" whatever the
// selection.
TEST(InternationalNumberBtn, EveryReleaseTogglesTheSelection) {
    auto* button = new InternationalNumberBtn;
    ButtonFixture f(button);
    QSignalSpy clicks(button, &BaseButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(50, 16));
    EXPECT_TRUE(button->selected());
    EXPECT_EQ(clicks.count(), 1);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(50, 16));
    EXPECT_FALSE(button->selected());
    EXPECT_EQ(button->internationalNumber()->text(), "+86");
}

// The colour is set before the fixture parents the button. When selected, the line view is a
// 2-pixel strip along the bottom of the 32-high button.
TEST(SwitchButton, UnderlineFollowsTheSelection) {
    auto* button = new SwitchButton;
    button->setSelectedTitleColor(style::kAccent);
    ButtonFixture f(button);
    EXPECT_TRUE(button->lineView()->isHidden());
    button->setSelected(true);
    EXPECT_FALSE(button->lineView()->isHidden());
    EXPECT_EQ(button->lineView()->geometry(), QRect(0, 30, 100, 2));
}

// The underline of a selected tab is drawn in the selected title colour that is
// current when it draws, whatever order the owner set title, colour and selection in.
TEST(SwitchButton, SelectedUnderlineTakesTheColourCurrentAtDrawTime) {
    // Each step stands for one setter call. The cases apply them in different orders, and the
    // underline must come out in the last selected title colour every time.
    enum Step { kTitle, kAccent, kSelect, kRed };
    const struct {
        const char* name;
        std::vector<Step> steps;
        QColor expected;
    } cases[] = {
        {"colour before title", {kAccent, kTitle, kSelect}, style::kAccent},
        {"title before colour", {kTitle, kAccent, kSelect}, style::kAccent},
        {"selected before colour", {kTitle, kSelect, kAccent}, style::kAccent},
        {"colour changed while selected", {kTitle, kAccent, kSelect, kRed}, QColor(Qt::red)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* button = new SwitchButton;
        ButtonFixture f(button);
        // Applies the steps in the case's order, on a fresh button each time.
        for (Step step : c.steps) {
            switch (step) {
                case kTitle:
                    button->setDefaultTitle("Account");
                    button->setSelectedTitle("Account");
                    break;
                case kAccent:
                    button->setSelectedTitleColor(style::kAccent);
                    break;
                case kSelect:
                    button->setSelected(true);
                    break;
                case kRed:
                    button->setSelectedTitleColor(Qt::red);
                    break;
            }
        }
        const QImage image = render(button);
        // Samples the left, middle and right of both underline rows, 30 and 31.
        for (int x : {2, 50, 97}) {
            EXPECT_EQ(image.pixelColor(x, 30).rgb(), c.expected.rgb()) << "x " << x;
            EXPECT_EQ(image.pixelColor(x, 31).rgb(), c.expected.rgb()) << "x " << x;
        }
        // Row 27 lies above the 2-pixel line, so it must not be in the underline colour.
        EXPECT_NE(image.pixelColor(50, 27).rgb(), c.expected.rgb());
        button->setSelected(false);
        // Deselecting hides the underline, so the bottom row loses the colour.
        EXPECT_NE(render(button).pixelColor(50, 31).rgb(), c.expected.rgb());
    }
}
