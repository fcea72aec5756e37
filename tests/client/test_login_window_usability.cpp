// The login window as a user meets it: every text of both languages inside its
// frame, the popups' border, the Simplified-Chinese face for Chinese texts,
// every control reachable and operable from the keyboard with a visible focus
// ring, the program's shortcuts and About in every window, and screenshots of
// both languages (the suite runs at scale 1 and 2).
#include <QFontMetricsF>
#include <QMessageBox>
#include <QTextLayout>
#include <QtTest>

#include "client/widgets/focus_ring.h"
#include "client/widgets/interface_fonts.h"
#include "client/widgets/ui_style.h"
#include "tests/client/login_fixture.h"

using namespace mirel;
using namespace mirel::testing;
using client::BaseButton;
using client::localizedString;

namespace {

// The warning keys handed to setWarningStr one at a time, each with an empty detail, so the
// warning label is measured with every text it can show in both languages; one more key, with a
// detail, is added where they are used.
const QStringList kWarningKeys{
    "版本过低",
    "未同意用户协议",
    "与服务器的连接意外断开",
    "连接服务器失败",
    "请求超时",
    "Mirel实例ID错误",
    "账号密码错误",
    "该账号已在另一端登陆",
    "账号被禁止登陆",
    "登录请求未能发出",
    "登录结果无法识别",
    "密码未能保存",
    "密钥服务不可用，请输入密码",
};

// Problems of `ink` (in `widget`'s coordinates) being cut by `widget` or by
// any of its ancestors up to `top`: what a user would see clipped.
QStringList cutOff(const QWidget* widget, const QRectF& ink, const QWidget* top,
                   const QString& what) {
    // One message per widget on the chain that cuts the ink, so one overflowing text can yield
    // several problems, for instance one for the label and one for its panel.
    QStringList problems;
    // Walks from the widget up through its parents and stops after `top`, or at the window if
    // `top` is not on the chain.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // Moves the ink into w's coordinates by the widget's offset in w: a widget at (10, 20) in
        // w with ink starting at (2, 3) gives ink at (12, 23).
        const QRectF inW(QPointF(widget->mapTo(w, QPoint(0, 0))) + ink.topLeft(), ink.size());
        // Half a pixel of slack on each side lets fractional metrics pass: in a 100 wide widget,
        // ink ending at 100.3 counts as inside and ink ending at 100.6 counts as cut.
        if (!QRectF(w->rect()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(inW))
            problems << QStringLiteral("%1: %2,%3 %4x%5 is cut by %6")
                            .arg(what)
                            .arg(inW.x())
                            .arg(inW.y())
                            .arg(inW.width())
                            .arg(inW.height())
                            .arg(w->metaObject()->className());
        // The check comes after `top` itself has been tested, so the rectangle of `top` is checked
        // as well.
        if (w == top)
            break;
    }
    return problems;
}

// The ink of `text` drawn in its line box `need` (with `flags`): the full
// advance across, the rows the glyphs really paint down (measured by drawing
// them, since a CJK face's metrics claim the whole line).
QRectF inkOf(const QString& text, const QFont& font, const QRectF& need, int flags) {
    // The margin leaves room for glyphs that paint outside their line box, so their rows still
    // land on the canvas and show up as ink above or below `need`.
    constexpr int kMargin = 20;
    QImage canvas(need.size().toSize() + QSize(2 * kMargin, 2 * kMargin),
                  QImage::Format_ARGB32_Premultiplied);
    // A transparent start means any pixel with nonzero alpha afterwards is ink.
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Vertical alignment is dropped so the first line starts at the top of the box, kMargin
        // rows down; horizontal alignment and word wrap stay as the caller passed them.
        painter.drawText(QRectF(QPointF(kMargin, kMargin), need.size()),
                         flags & ~Qt::AlignVertical_Mask, text);
    }
    // `top` starts below the last row and `bottom` at -1, which means no inked row has been found
    // yet.
    int top = canvas.height(), bottom = -1;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            // Only which rows hold ink matters, so the scan of a row stops at its first inked
            // pixel.
            if (qAlpha(row[x]) > 0) {
                top = std::min(top, y);
                bottom = y;
                break;
            }
        }
    }
    // Nothing was painted, for instance with empty text, so the result is a zero-height rectangle
    // at the top of `need`.
    if (bottom < 0)
        return QRectF(need.left(), need.top(), need.width(), 0);
    // Only the height is measured; the width stays that of `need`. Example: `need` at top 10, ink
    // found on canvas rows 24 to 35, gives top 10 + 24 - 20 = 14 and height 12.
    return QRectF(need.left(), need.top() + top - kMargin, need.width(), bottom - top + 1);
}

QStringList clipOf(const QLabel* label, const QWidget* top) {
    // The label lays its text out in contentsRect, which leaves out its margins and frame.
    const QRectF box = label->contentsRect();
    // Word wrap is added to the flags only when the label wraps, so the measurement wraps the same
    // way the label does.
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    // boundingRect places the text in the box by the label's alignment; when the text does not
    // fit, the result reaches past the box, and that overhang is what cutOff reports.
    const QRectF need = QFontMetricsF(label->font()).boundingRect(box, flags, label->text());
    return cutOff(label, inkOf(label->text(), label->font(), need, flags), top,
                  QStringLiteral("'%1'").arg(label->text()));
}

QStringList clipOf(const BaseButton* button, const QWidget* top) {
    const QString title = button->defaultTitle();
    // With no default font set, the measurement falls back to a default QFont.
    const QFont font = button->defaultFont().value_or(QFont());
    // The layout box is the button's width and almost unlimited height, so a title too long for
    // one line wraps and grows taller instead of being clipped here.
    QRectF need = QFontMetricsF(font).boundingRect(QRectF(0, 0, button->width(), 1e6),
                                                   Qt::TextWordWrap, title);
    const int alignment = button->textAlignment();
    // Alignment 0 puts the title at the left, 1 centres it, and any other value puts it at the
    // right: in a 120 wide button an 80 wide title starts at 0, 20 or 40.
    const qreal x = alignment == 0   ? 0
                    : alignment == 1 ? (button->width() - need.width()) / 2
                                     : button->width() - need.width();
    // Centred vertically: in a 40 high button a 17 high title starts at y = 11.5.
    need.moveTo(x, (button->height() - need.height()) / 2);
    // A wrapped title is cut as surely as a long one: it has room for one line.
    QStringList problems;
    // A height of two line spacings or more means the title took at least two lines.
    if (need.height() >= 2 * QFontMetricsF(font).lineSpacing())
        problems
            << QStringLiteral("'%1' wraps in a %2 wide button").arg(title).arg(button->width());
    // Only word wrap is passed, because `need` has already been placed by the button's alignment.
    return problems << cutOff(button, inkOf(title, font, need, Qt::TextWordWrap), top,
                              QStringLiteral("'%1'").arg(title));
}

QStringList clipOf(const QLineEdit* field) {
    // The placeholder is measured in the field's own font, in whole pixels.
    const int need = QFontMetrics(field->font()).horizontalAdvance(field->placeholderText());
    // The placeholder must fit with 4 pixels to spare: a 200 wide field allows an advance of up to
    // 196.
    if (need <= field->width() - 4)
        return {};
    return {QStringLiteral("placeholder '%1' needs %2 in %3")
                .arg(field->placeholderText())
                .arg(need)
                .arg(field->width())};
}

// Every text the popup shows now.
QStringList clipOfPopup(client::CheckInfoMessageView* popup, const QWidget* top) {
    QStringList problems;
    for (QLabel* label : {popup->titleLabel(), popup->descLabel()}) {
        // Only parts the popup's current state shows are measured; a hidden title, description or
        // button is skipped.
        if (label->isVisibleTo(popup))
            problems << clipOf(label, top);
    }
    for (BaseButton* button : {popup->goBackBtn(), popup->cancelBtn()}) {
        if (button->isVisibleTo(popup))
            problems << clipOf(button, top);
    }
    return problems;
}

// The faces that draw `text` in `font`.
QStringList facesOf(const QString& text, const QFont& font) {
    // A single line with no width set puts the whole text on one line; the glyph runs split it by
    // the font that draws each piece, so a fallback face shows up as a separate run.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    for (const QGlyphRun& run : layout.glyphRuns())
        faces << run.rawFont().familyName().toLower();  // fontconfig's spelling varies
    // A face that draws several runs is listed only once.
    faces.removeDuplicates();
    return faces;
}

QColor pixelAt(const QImage& shot, QPointF logical) {
    // Grabbed images carry the device pixel ratio, so logical points are scaled: at scale 2, (115,
    // 0) is read at pixel (230, 0). The int conversion drops the fraction.
    const QPointF device = logical * shot.devicePixelRatio();
    return shot.pixelColor(int(device.x()), int(device.y()));
}

// Only red, green and blue are compared; alpha is ignored.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Chooses a language the way the user does: open the list, pick the row.
void chooseLanguage(LoginFixture& f, int row) {
    // Opens the list only when it is hidden, so a second call is never made on a list that is
    // already open.
    if (f.view->languageSelectBgview()->isHidden())
        f.controller->displaytabelView();
    f.controller->tableViewShouldSelectRow(row);
}

QString artefact(const QString& name, const QWidget* window) {
    return QStringLiteral(MIREL_TEST_ARTEFACTS "/%1@%2x.png")
        .arg(name)
        .arg(window->devicePixelRatioF());
}

}  // namespace

class LoginWindowUsabilityTest : public QObject {
    Q_OBJECT
  private slots:
    void everyTextFitsItsFrameInBothLanguages();
    void popupBorderLiesAboveItsPanel();
    void chineseTextsUseTheSimplifiedChineseFace();
    void tabReachesEveryControlWithAVisibleRing();
    void checkBoxesAndLanguageListFromTheKeyboard();
    void shortcutsAndAboutInEveryWindow();
    void screenshotsInBothLanguages();
};

void LoginWindowUsabilityTest::everyTextFitsItsFrameInBothLanguages() {
    LoginFixture f;
    LoginView* v = f.view;
    // Row 0 is measured as zh-Hans and row 1 as en.
    for (const int row : {0, 1}) {
        chooseLanguage(f, row);
        const QString language = row == 0 ? "zh-Hans" : "en";
        QStringList problems;
        QList<std::pair<QString, QString>> warnings;
        for (const QString& key : kWarningKeys) warnings.append({key, QString()});
        // The one key passed with a detail string, so the label is also measured for that form of
        // the warning.
        warnings.append({QStringLiteral("登录失败 错误:"), QStringLiteral("99999")});
        for (const auto& [key, detail] : warnings) {
            v->setWarningStr(key, detail);
            problems << clipOf(v->warninglabel(), v);
            // The icon's own rectangle, in its own coordinates, must be inside every widget up to
            // the view.
            problems << cutOff(v->warningIcon(), v->warningIcon()->rect(), v, "warning icon");
            // QRect::right is left + width - 1, so with the label at x = 40 an icon ending at 54
            // passes and one ending at 55 is reported.
            if (v->warningIcon()->geometry().right() >= v->warninglabel()->x() + 15)
                problems << QStringLiteral("the icon covers '%1'").arg(v->warninglabel()->text());
        }
        // The warning is hidden before the other controls are measured, so they are checked in the
        // view's normal state.
        v->hideWarning();
        for (client::CustomTextField* label :
             {v->companyAccountlabel(), v->passwordlabel(), v->companyCodelabel()})
            problems << clipOf(label->textField(), v);
        for (client::CheckBox* box : {v->rememberPasswordCheckBox(), v->autoLoginCheckBox()})
            problems << clipOf(box->text(), v);
        for (client::BaseTextFiedView* field :
             {v->accountTextView(), v->passwordTextView(), v->companyCodeTextView()})
            problems << clipOf(field->textField());
        problems << clipOf(v->loginBtn(), v) << clipOf(v->readAgreementBtn(), v);
        problems << clipOf(v->version(), v);
        // Each language row must fit the list's width in the list's own font.
        const QFontMetrics rows(v->tableView()->font());
        for (int i = 0; i < v->tableView()->count(); ++i) {
            if (rows.horizontalAdvance(v->tableView()->item(i)->text()) > v->tableView()->width())
                problems << v->tableView()->item(i)->text();
        }
        // Both statuses of each popup are measured; each popup is hidden again before the next one
        // is shown.
        for (const int status : {0, 1}) {
            v->versionsTipsView()->setVersionStatus(status);
            problems << clipOfPopup(v->versionsTipsView(), v);
            v->versionsTipsView()->hide();
            v->pushLoginView()->setTipsTypeStatus(status);
            v->pushLoginView()->show();
            problems << clipOfPopup(v->pushLoginView(), v);
            v->pushLoginView()->hide();
        }
        // All problems of one language are reported together in a single failure, prefixed by the
        // language.
        if (!problems.isEmpty())
            QFAIL(qPrintable(language + ": " + problems.join("\n")));
    }
}

void LoginWindowUsabilityTest::popupBorderLiesAboveItsPanel() {
    LoginFixture f;
    // The border, RGB (157, 157, 157) at alpha 0.5, above the popup's white panel.
    const QColor expected(206, 206, 206);
    // closeApp runs first, and pushLoginView is hidden on each pass, so only the popup being
    // checked is on screen when the view is grabbed.
    f.controller->closeApp();
    for (client::VersionsTipsView* popup :
         {static_cast<client::VersionsTipsView*>(f.view->pushLoginView()),
          f.view->versionsTipsView()}) {
        f.view->pushLoginView()->hide();
        popup->show();
        // Raised so that nothing sibling to it covers the pixels that are read.
        popup->raise();
        const QImage shot = f.view->grab().toImage();
        const QPointF origin = popup->geometry().topLeft();
        // One point on the top edge at x = 115 and one on the left edge at y = 65, both relative
        // to the popup's top-left corner.
        for (const QPointF edge : {QPointF(115, 0), QPointF(0, 65)}) {
            const QColor seen = pixelAt(shot, origin + edge);
            QVERIFY2(near(seen, expected), qPrintable(seen.name()));
        }
        // Inside the border the white panel.
        QVERIFY(near(pixelAt(shot, origin + QPointF(115, 3)), Qt::white));
        popup->hide();
    }
}

void LoginWindowUsabilityTest::chineseTextsUseTheSimplifiedChineseFace() {
    const QString chinese = client::simplifiedChineseFamily();
    // Without such a face the comparisons below have nothing to expect, so the case is skipped.
    if (chinese.isEmpty())
        QSKIP("no Simplified-Chinese face is installed");
    LoginFixture f;
    // The fonts include the default font, the style's 12 point system font, the fonts of two
    // widgets, and a font asked for by family name; every one of them must end up drawing Chinese
    // with the same face.
    const QList<QFont> fonts{QFont(), client::style::systemFont(12), f.view->warninglabel()->font(),
                             f.view->rememberPasswordCheckBox()->text()->font(),
                             QFont(QStringLiteral("PingFang SC"))};
    for (const QFont& font : fonts) {
        // Chinese text must be drawn by exactly one face, the Simplified-Chinese one.
        QCOMPARE(facesOf(QStringLiteral("登录企业账号"), font), QStringList{chinese.toLower()});
        const QStringList latin = facesOf(QStringLiteral("Sign In"), font);
        // Latin text must be drawn by a single face, whichever one it is.
        QCOMPARE(latin.size(), 1);
    }
    // Latin text keeps the desktop's Latin face when it has one.
    const QString latinFace = facesOf(QStringLiteral("Sign In"), QFont()).value(0);
    // If the default Latin face's name contains "cjk", the font database must list Simplified
    // Chinese among that face's writing systems.
    QVERIFY2(!latinFace.contains("cjk") || QFontDatabase::writingSystems(latinFace).contains(
                                               QFontDatabase::SimplifiedChinese),
             qPrintable(latinFace));
}

void LoginWindowUsabilityTest::tabReachesEveryControlWithAVisibleRing() {
    LoginFixture f;
    LoginView* v = f.view;
    QWidget* window = f.h.delegate->loginWindow()->window();
    // Waits until the window is active so the key clicks below reach it.
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto* ring = window->findChild<client::FocusRing*>();
    QVERIFY(ring);
    // The first field has the focus, handed over: no ring until a key is used.
    QCOMPARE(QApplication::focusWidget(), v->accountTextView()->textField());
    QVERIFY(!ring->isVisible());

    // The form in reading order, then the window's own buttons, then round again.
    const QList<QWidget*> order{v->passwordTextView()->textField(),
                                v->companyCodeTextView()->textField(),
                                v->rememberPasswordCheckBox()->button(),
                                v->autoLoginCheckBox()->button(),
                                v->loginBtn(),
                                v->agreementCheckBox()->button(),
                                v->readAgreementBtn(),
                                v->languageSelectBtn(),
                                v->closeBtn(),
                                v->accountTextView()->textField()};
    QWidget* from = QApplication::focusWidget();
    // Each Tab is sent to the widget that has the focus at that moment; after every step the ring
    // must be visible, non-empty and inside the window. The last entry is the first field again,
    // so the cycle must wrap around.
    for (QWidget* expected : order) {
        QTest::keyClick(from, Qt::Key_Tab);
        from = QApplication::focusWidget();
        QCOMPARE(from, expected);
        QVERIFY(ring->isVisible());
        QVERIFY(!ring->ringRect().isEmpty());
        QVERIFY(window->rect().contains(ring->ringRect()));
    }
    // Backtab from the first field must go back to the close button, the last stop of the cycle.
    QTest::keyClick(from, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), v->closeBtn());

    // The ring is drawn in the accent colour just outside the focused control,
    // and only there.
    QWidget* box = v->rememberPasswordCheckBox()->button();
    const QPoint boxAt = box->mapTo(window, QPoint(0, 0));
    const QPointF ringLeft(boxAt.x() - 2, boxAt.y() + 8);
    // 19 - 2 + 1 gives x = 18, the same point that 20 - 2 names below; it must show the panel grey
    // while the check box has the focus and the accent while the password field has it.
    const QPointF fieldLeft(19 - 2 + 1, 270);  // left of the password field frame
    box->setFocus(Qt::TabFocusReason);
    QImage shot = window->grab().toImage();
    // The accent gets a wider tolerance of 6.
    QVERIFY2(near(pixelAt(shot, ringLeft), client::style::kAccent, 6),
             qPrintable(pixelAt(shot, ringLeft).name()));
    QVERIFY(near(pixelAt(shot, fieldLeft), client::style::kPanelGray));
    // A field's ring surrounds its whole frame.
    v->passwordTextView()->textField()->setFocus(Qt::TabFocusReason);
    // The ring's target is the field's view, not the QLineEdit inside it, which is why the ring
    // reaches out to (18, 270).
    QCOMPARE(ring->target(), v->passwordTextView());
    shot = window->grab().toImage();
    QVERIFY(near(pixelAt(shot, ringLeft), client::style::kPanelGray));
    QVERIFY2(near(pixelAt(shot, QPointF(20 - 2, 270)), client::style::kAccent, 6),
             qPrintable(pixelAt(shot, QPointF(18, 270)).name()));
    shot.save(artefact("login_focus_ring", window));

    // Return on the focused sign-in button signs in.
    f.fill("alice", "pw", "box");
    v->loginBtn()->setFocus(Qt::TabFocusReason);
    // Space on the focused sign-in button must produce exactly one login call.
    QTest::keyClick(v->loginBtn(), Qt::Key_Space);
    QCOMPARE(f.h.agent.loginCalls.size(), std::size_t(1));
}

void LoginWindowUsabilityTest::checkBoxesAndLanguageListFromTheKeyboard() {
    // The stored agreement is set to "NO" before the window is built, so the agreement box starts
    // unchecked.
    LoginFixture f([](ShellHarness& h) { h.settings->setValue("isSelectAgreement", "NO"); });
    LoginView* v = f.view;
    QWidget* window = f.h.delegate->loginWindow()->window();
    QVERIFY(QTest::qWaitForWindowActive(window));

    // Space on a focused box toggles it, with the same effects as a click.
    QAbstractButton* agreement = v->agreementCheckBox()->button();
    agreement->setFocus(Qt::TabFocusReason);
    QTest::keyClick(agreement, Qt::Key_Space);
    QVERIFY(agreement->isChecked());
    // A toggle from the keyboard must store the setting just as a click does.
    QCOMPARE(f.h.settings->value("isSelectAgreement").toString(), QStringLiteral("YES"));
    QAbstractButton* automatic = v->autoLoginCheckBox()->button();
    automatic->setFocus(Qt::TabFocusReason);
    QTest::keyClick(automatic, Qt::Key_Space);
    QVERIFY(automatic->isChecked());
    // Checking automatic login must also check remember password.
    QVERIFY(v->rememberPasswordCheckBox()->button()->isChecked());
    QCOMPARE(f.h.settings->value("AutomaticLogin").toString(), QStringLiteral("YES"));

    // A click on a box's label toggles it too.
    QLabel* rememberLabel = v->rememberPasswordCheckBox()->text();
    QTest::mouseClick(rememberLabel, Qt::LeftButton, {}, rememberLabel->rect().center());
    // Unchecking remember password through its label must uncheck automatic login as well and
    // store "NO".
    QVERIFY(!v->rememberPasswordCheckBox()->button()->isChecked());
    QVERIFY(!automatic->isChecked());
    QCOMPARE(f.h.settings->value("RememberPassword").toString(), QStringLiteral("NO"));
    QLabel* automaticLabel = v->autoLoginCheckBox()->text();
    QTest::mouseClick(automaticLabel, Qt::LeftButton, {}, automaticLabel->rect().center());
    QVERIFY(automatic->isChecked());

    // The language list: Space opens it on the language in use, arrows move,
    // Return chooses, the focus comes back to the button; Escape only closes.
    v->languageSelectBtn()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(v->languageSelectBtn(), Qt::Key_Space);
    QVERIFY(v->languageSelectBgview()->isVisible());
    QCOMPARE(QApplication::focusWidget(), v->tableView());
    // The list opens with the language in use selected, row 0 here.
    QCOMPARE(v->tableView()->currentRow(), 0);
    QTest::keyClick(v->tableView(), Qt::Key_Down);
    QTest::keyClick(v->tableView(), Qt::Key_Return);
    QVERIFY(!v->languageSelectBgview()->isVisible());
    // Down then Return chooses row 1 and stores "en"; the list closes and the focus goes back to
    // the button.
    QCOMPARE(f.h.settings->value("Language").toString(), QStringLiteral("en"));
    QCOMPARE(QApplication::focusWidget(), v->languageSelectBtn());
    // Return while choosing a language must not start a sign-in.
    QVERIFY(f.h.agent.loginCalls.empty());
    QTest::keyClick(v->languageSelectBtn(), Qt::Key_Return);
    // Reopened with Return, the list now starts on row 1, the language just chosen.
    QCOMPARE(v->tableView()->currentRow(), 1);
    QTest::keyClick(v->tableView(), Qt::Key_Escape);
    QVERIFY(!v->languageSelectBgview()->isVisible());
    // Escape closes the list and leaves the stored language unchanged.
    QCOMPARE(f.h.settings->value("Language").toString(), QStringLiteral("en"));
    QCOMPARE(QApplication::focusWidget(), v->languageSelectBtn());
}

void LoginWindowUsabilityTest::shortcutsAndAboutInEveryWindow() {
    // Returns the first visible message box under the window, or null; the cast gives both returns
    // the same type.
    auto aboutBox = [](QWidget* window) {
        for (auto* box : window->findChildren<QMessageBox*>()) {
            if (box->isVisible())
                return box;
        }
        return static_cast<QMessageBox*>(nullptr);
    };
    {  // The main window has them as well.
        LoginFixture signedIn;
        // The agent answers with code 200, so the login moves on to the main window, which
        // QTRY_VERIFY waits for.
        signedIn.h.agent.loginReply = replyWithCode(200);
        signedIn.fill("alice", "pw", "box");
        signedIn.controller->login();
        QTRY_VERIFY(signedIn.onMainWindow());
        // The same entries, shortcuts included, as the login window carries
        // (the offscreen platform activates no window after the first one, so
        // the keys themselves are pressed in the login window below).
        QWidget* home = signedIn.h.delegate->homeWindow()->window();
        QStringList keys;
        // Each action's shortcut in its portable text form, such as "Ctrl+Q", so the expected keys
        // can be compared as strings.
        for (QAction* entry : home->actions()) keys << entry->shortcut().toString();
        for (const char* key :
             {"Ctrl+Q", "Ctrl+H", "F1", "Ctrl+C", "Ctrl+V", "Ctrl+X", "Ctrl+A", "Ctrl+Z"})
            QVERIFY2(keys.contains(key), key);
        QContextMenuEvent homeMenu(QContextMenuEvent::Mouse, QPoint(10, 10),
                                   home->mapToGlobal(QPoint(10, 10)));
        // The context-menu event is sent straight to the window, and the menu it opens must have
        // F1 on its first entry.
        QApplication::sendEvent(home, &homeMenu);
        QMenu* menu = signedIn.h.delegate->homeWindow()->contextMenu();
        QVERIFY(menu && menu->isVisible());
        QCOMPARE(menu->actions().first()->shortcut(), QKeySequence(Qt::Key_F1));
        menu->close();
    }
    LoginFixture f;
    QWidget* window = f.h.delegate->loginWindow()->window();
    QVERIFY(QTest::qWaitForWindowActive(window));

    // About from the context menu of the window's background.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(160, 30),
                                f.view->mapToGlobal(QPoint(160, 30)));
    // A context-menu event at (160, 30) on the view's background must open the login window's
    // menu.
    QApplication::sendEvent(f.view, &menuEvent);
    QMenu* menu = f.h.delegate->loginWindow()->contextMenu();
    QVERIFY(menu && menu->isVisible());
    QStringList entries;
    for (QAction* entry : menu->actions()) entries << entry->text();
    QVERIFY2(entries.contains(localizedString("关于Corvane网络客户端")),
             qPrintable(entries.join(',')));
    QVERIFY(entries.contains(localizedString("退出Corvane网络客户端")));
    // The first entry is triggered and the menu closed, after which a visible About box must show
    // the program's short version.
    menu->actions().first()->trigger();
    menu->close();
    QMessageBox* box = aboutBox(window);
    QVERIFY(box);
    QVERIFY(box->text().contains(f.h.shell.shortVersion));
    box->close();
    // QTRY_VERIFY waits until closing has taken effect, so the F1 check below starts with no box
    // open.
    QTRY_VERIFY(!aboutBox(window));

    // F1 opens About from the keyboard; the edit keys work in the fields.
    QTest::keyClick(window, Qt::Key_F1);
    QTRY_VERIFY(aboutBox(window));
    aboutBox(window)->close();
    QLineEdit* account = f.view->accountTextView()->textField();
    QLineEdit* instance = f.view->companyCodeTextView()->textField();
    // Ctrl+A selects the typed account, Ctrl+C copies it, and Ctrl+V pastes it into the instance
    // field, which must then read "alice".
    account->setFocus();
    QTest::keyClicks(account, "alice");
    QTest::keyClick(account, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(account, Qt::Key_C, Qt::ControlModifier);
    instance->setFocus();
    QTest::keyClick(instance, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(instance->text(), QStringLiteral("alice"));

    // Ctrl+H hides the window, Ctrl+Q quits through the delegate.
    QTest::keyClick(window, Qt::Key_H, Qt::ControlModifier);
    // Ctrl+H must hide the window; currentWindowOrderFront brings it back, and it must be active
    // again before Ctrl+Q is sent.
    QVERIFY(!window->isVisible());
    f.h.delegate->currentWindowOrderFront();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    // Quitting goes through the delegate, which counts exactly one quit.
    QTRY_COMPARE(f.h.quits, 1);
}

void LoginWindowUsabilityTest::screenshotsInBothLanguages() {
    LoginFixture f;
    LoginView* v = f.view;
    QWidget* window = f.h.delegate->loginWindow()->window();
    QVERIFY(QTest::qWaitForWindowActive(window));
    for (const int row : {0, 1}) {
        chooseLanguage(f, row);
        const QString language = row == 0 ? "zh-Hans" : "en";
        // The same form is used in both languages, so the screenshots differ only in language.
        f.fill("alice", "pw", "box-7");
        v->setWarningStr(QStringLiteral("与服务器的连接意外断开"));
        // The focus is given with a tab reason so the ring appears in the screenshot.
        v->rememberPasswordCheckBox()->button()->setFocus(Qt::TabFocusReason);
        // The short wait lets pending events and repaints run before the window is grabbed.
        QTest::qWait(10);
        QVERIFY(window->grab().save(artefact("login_form_" + language, window)));

        v->setWarningStr(QStringLiteral("密码未能保存"));
        // closeApp is called before the grab and again after it, as displaytabelView is for the
        // language list, so each popup appears only in its own screenshot.
        f.controller->closeApp();
        QTest::qWait(10);
        QVERIFY(window->grab().save(artefact("login_quit_" + language, window)));
        f.controller->closeApp();

        v->versionsTipsView()->setVersionStatus(0);
        QTest::qWait(10);
        QVERIFY(window->grab().save(artefact("login_version_" + language, window)));
        f.controller->closeVersionView();
        f.controller->displaytabelView();
        QTest::qWait(10);
        QVERIFY(window->grab().save(artefact("login_languages_" + language, window)));
        f.controller->displaytabelView();
    }
}

QTEST_MAIN(LoginWindowUsabilityTest)
#include "test_login_window_usability.moc"
