// The window that says why the program did not start: its texts in the
// language chosen, the reason kept for an administrator, every text whole
// with the program's faces, and closed from the keyboard.
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

#include "client/bundle_new.h"
#include "client/start_failure.h"
#include "client/widgets/interface_fonts.h"
#include "tests/client/clipping.h"
#include "tests/client/screenshot.h"

using namespace mirel;
using namespace mirel::testing;
using client::localizedString;
using client::NotStarted;

// Checks the window shown when the program does not start, for each of three failure kinds in
// Chinese and in English. failure() builds a NotStarted whose reason is long and full of paths,
// and show() opens the box that client::makeNotStartedBox makes for it. show() then finds its
// headline label, its explanation label and its Close button. The first test checks each text's
// script, the placement of the reason, and that nothing is clipped. The second closes the box with
// each of four keys. Q_DECLARE_METATYPE lets NotStarted::Kind serve as a data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(NotStarted::Kind)

namespace {

// Matches the CJK symbols and punctuation block and the common unified ideographs, so a text
// counts as Chinese if it has one such character.
bool hasChinese(const QString& text) {
    static const QRegularExpression han(QStringLiteral("[\\x{3000}-\\x{303F}\\x{4E00}-\\x{9FFF}]"));
    return text.contains(han);
}

// What the one-copy guard says in each case, with a home as long as a
// directory service may hand out.
const QString kHome = QStringLiteral("/home/EXAMPLE.CORP/firstname.lastname");
const QString kFolder = kHome + QStringLiteral("/.local/state");

// Only LockFolderOpen carries kFolder as its third member; the other two kinds leave it empty.
NotStarted failure(NotStarted::Kind kind) {
    switch (kind) {
        case NotStarted::Kind::CopyUnreachable:
            return {kind,
                    QStringLiteral("another copy of the program runs for this user and could not "
                                   "be reached: nothing on this machine listens at "
                                   "/run/user/1204/com.tessaro.corvane.velmora.socket, the socket "
                                   "it names (Connection refused); it may run on another machine "
                                   "that shares this home"),
                    {}};
        case NotStarted::Kind::NoGuard:
            return {kind,
                    QStringLiteral("cannot make sure that no other copy of the program runs for "
                                   "this user (cannot lock %1/com.tessaro.corvane.velmora.lock: Is "
                                   "a directory)")
                        .arg(kFolder),
                    {}};
        case NotStarted::Kind::LockFolderOpen:
            return {kind,
                    QStringLiteral("cannot make sure that no other copy of the program runs for "
                                   "this user (no private folder for the instance lock: %1 is not "
                                   "a folder that only this user may change: %2/.local may be "
                                   "written by its group staff, which lists the account "
                                   "firstname.otherlastname)")
                        .arg(kFolder, kHome),
                    kFolder};
    }
    // Reached only for a value outside the enum, giving a default NotStarted.
    return {};
}

struct Shown {
    std::unique_ptr<QMessageBox> box;
    QLabel* text = nullptr;
    QLabel* detail = nullptr;
    QAbstractButton* close = nullptr;
};

// If the window is never exposed, the three pointers stay null, so the caller's QVERIFY fails
// instead of dereferencing them.
Shown show(const NotStarted& why) {
    Shown s{client::makeNotStartedBox(why)};
    s.box->show();
    if (!QTest::qWaitForWindowExposed(s.box.get()))
        return s;
    // These are the object names QMessageBox gives its main text label and its informative text
    // label.
    s.text = s.box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    s.detail = s.box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    s.close = s.box->button(QMessageBox::Close);
    return s;
}

// Given to failOnWarning, so a text with no translation entry fails the row instead of quietly
// falling back.
const QRegularExpression kMissingEntry(QStringLiteral("^Localisation: no entry"));

}  // namespace

class StartFailureTest : public QObject {
    Q_OBJECT
  private slots:
    // The fonts are installed before any box is built, so the clipping checks measure with the
    // program's faces.
    void initTestCase() { client::installInterfaceFonts(); }
    void saysWhyInTheChosenLanguage_data();
    void saysWhyInTheChosenLanguage();
    void closesFromTheKeyboard_data();
    void closesFromTheKeyboard();
};

void StartFailureTest::saysWhyInTheChosenLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<NotStarted::Kind>("kind");
    QTest::addColumn<QString>("name");
    // Three kinds in two languages make six rows; name goes into the screenshot file, e.g.
    // not_started_no_lock_en.
    for (const QString language : {"zh-Hans", "en"}) {
        const QByteArray tag = language.toLatin1();
        QTest::newRow(tag + " a copy it cannot reach")
            << language << NotStarted::Kind::CopyUnreachable << "unreachable";
        QTest::newRow(tag + " no lock") << language << NotStarted::Kind::NoGuard << "no_lock";
        QTest::newRow(tag + " a lock folder open to others")
            << language << NotStarted::Kind::LockFolderOpen << "open_folder";
    }
}

void StartFailureTest::saysWhyInTheChosenLanguage() {
    QFETCH(QString, language);
    QFETCH(NotStarted::Kind, kind);
    QFETCH(QString, name);
    QTest::failOnWarning(kMissingEntry);
    // The system would say the other language: the choice wins.
    client::BundleNew bundle(language == "en" ? QStringLiteral("zh-Hans") : QStringLiteral("en"));
    bundle.setLanguages(language);
    const NotStarted why = failure(kind);
    Shown s = show(why);
    QVERIFY(s.text && s.detail && s.close);

    const bool english = language == QStringLiteral("en");
    const QStringList shown{s.box->windowTitle(), s.text->text(), s.detail->text(),
                            s.close->text()};
    // For zh-Hans the explanation still counts as Chinese even though it ends with the English
    // reason, because its first sentence is Chinese.
    for (const QString& text : shown) QVERIFY2(english != hasChinese(text), qPrintable(text));
    QCOMPARE(s.box->windowTitle(), localizedString(QStringLiteral("Corvane网络客户端")));
    QCOMPARE(s.close->text(), localizedString(QStringLiteral("关闭")));
    // The user's sentence first, naming the folder to mend; the guard's own
    // reason after it, whole.
    QVERIFY2(s.detail->text().endsWith(why.reason), qPrintable(s.detail->text()));
    // Takes the text before the first blank line; with no blank line it is the whole text, which
    // contains the reason and fails the next check.
    const QString sentence = s.detail->text().section(QStringLiteral("\n\n"), 0, 0);
    // A leftover %1 would mean the folder was never filled into the translated sentence.
    QVERIFY2(!sentence.contains(QLatin1String("%1")) && !sentence.contains(why.reason),
             qPrintable(sentence));
    // The NoGuard reason names kFolder too, but only LockFolderOpen may name it in the sentence
    // itself.
    QCOMPARE(sentence.contains(kFolder), kind == NotStarted::Kind::LockFolderOpen);
    QCOMPARE(s.detail->textFormat(), Qt::PlainText);

    // Every text whole, on a screen of the smallest laptops.
    ClipCheck fit;
    fit.label(QStringLiteral("headline"), s.text);
    fit.label(QStringLiteral("explanation"), s.detail);
    fit.line(QStringLiteral("button"), s.close->text(), s.close->font(), s.close->width(), 24);
    QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.join('\n')));
    QVERIFY2(s.box->width() <= 1024 && s.box->height() <= 600,
             qPrintable(QStringLiteral("%1x%2").arg(s.box->width()).arg(s.box->height())));
    // The Close button must lie wholly inside the box, not past its edge.
    QVERIFY(s.box->rect().contains(s.close->geometry()));
    saveScreenshot(*s.box, QStringLiteral("not_started_%1_%2").arg(name, language));
}

void StartFailureTest::closesFromTheKeyboard_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
    // Space presses the focused button; the other three keys are sent to the same focused widget.
    QTest::newRow("Space on the focused button") << int(Qt::Key_Space);
}

void StartFailureTest::closesFromTheKeyboard() {
    QFETCH(int, key);
    client::BundleNew bundle(QStringLiteral("en"));
    // The system language is English but Chinese is chosen, so the keys work whatever the button
    // is labelled.
    bundle.setLanguages(QStringLiteral("zh-Hans"));
    Shown s = show(failure(NotStarted::Kind::NoGuard));
    QVERIFY(s.close);
    // Without activation the box may never get keyboard focus, and the key would go nowhere.
    s.box->activateWindow();
    // Waits until focus settles on Close, so the key reaches that button.
    QTRY_COMPARE(QApplication::focusWidget(), s.close);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    // Retries until the box is hidden, so a close handled after the click returns still passes.
    QTRY_VERIFY(!s.box->isVisible());
}

// A Q_OBJECT class defined in a .cpp needs its moc output included below.
QTEST_MAIN(StartFailureTest)
#include "test_start_failure.moc"
