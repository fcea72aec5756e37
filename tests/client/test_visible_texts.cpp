// Every text a user can see is an entry of both language tables. Walked source
// by source in both languages (the banner table, the notifications, the alert,
// the popups, the tips, the re-login overlay and the login window's warnings):
// the lookup's warning about a key without an entry fails every case, no
// Chinese character shows in English, and each text fits where it is shown.
#include <QMessageBox>
#include <QRegularExpression>
#include <QtTest>

#include "client/bundle_new.h"
#include "client/home_view_controller.h"
#include "client/models/link_error_banners.h"
#include "client/models/notification_model.h"
#include "tests/client/clipping.h"
#include "tests/client/home_fixture.h"
#include "tests/client/login_fixture.h"
#include "tests/client/screenshot.h"

using namespace mirel;
using namespace mirel::testing;
using client::localizedString;
using platform::ActivationResult;

namespace {

bool hasChinese(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3000 && u <= 0x303F) || (u >= 0x4E00 && u <= 0x9FFF) ||
            (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// The texts of the visible widgets under `root`, each named by its widget.
QList<std::pair<QString, QString>> visibleTexts(QWidget* root) {
    QList<std::pair<QString, QString>> texts;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || !w->window()->isVisible())
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<client::BaseButton*>(w))
            text = button->defaultTitle();
        else if (auto* field = qobject_cast<QLineEdit*>(w))
            text = field->placeholderText();
        else if (auto* plain = qobject_cast<QAbstractButton*>(w))
            text = plain->text();
        if (!text.isEmpty())
            texts.append({QString::fromLatin1(w->metaObject()->className()), text});
    }
    return texts;
}

// Names every text under `root` that shows Chinese while English is chosen. The
// language list names each language in its own tongue.
QStringList chineseInEnglish(QWidget* root, const QString& step) {
    QStringList found;
    for (const auto& [kind, text] : visibleTexts(root))
        if (hasChinese(text) && text != QStringLiteral("中文"))
            found << QStringLiteral("%1: %2 \"%3\"").arg(step, kind, text);
    return found;
}

void choose(client::AppDelegate& app, const QString& language) {
    app.preferenceModel().setLanguage(language);
    app.bundle().setLanguages(language);
}

const QRegularExpression kMissingEntry(QStringLiteral("^Localisation: no entry"));

}  // namespace

class VisibleTextsTest : public QObject {
    Q_OBJECT
  private slots:
    void messageTablesAreInBothLanguageTables();
    void mainWindowSources_data();
    void mainWindowSources();
    void administratorLogoutAlert_data();
    void administratorLogoutAlert();
    void loginWindowWarnings_data();
    void loginWindowWarnings();
};

void VisibleTextsTest::messageTablesAreInBothLanguageTables() {
    QStringList keys;
    for (const client::LinkErrorBanner& row : client::linkErrorBanners())
        keys << QString::fromUtf8(row.banner);
    keys << QString::fromUtf8(client::kUnknownStopBanner)
         << QString::fromUtf8(client::kLoadConfigurationFailedBanner)
         << QString::fromUtf8(client::kNoLocalPortBanner)
         << QString::fromUtf8(client::kProgramNameKey)
         << QString::fromUtf8(client::kConnectedNoticeKey)
         << QString::fromUtf8(client::kDisconnectedNoticeKey)
         << QString::fromUtf8(client::kDnsNotSetNoticeKey)
         << QString::fromUtf8(client::kSignedOutAlertKey)
         << QString::fromUtf8(client::kSignedOutAlertTextKey);
    QStringList missing;
    for (const QString& language : {QStringLiteral("zh-Hans"), QStringLiteral("en")}) {
        const QStringList table = client::BundleNew::tableKeys(language);
        for (const QString& key : keys)
            if (!table.contains(key))
                missing << language + ": " + key;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
}

void VisibleTextsTest::mainWindowSources_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("Chinese") << QStringLiteral("zh-Hans");
    QTest::newRow("English") << QStringLiteral("en");
}

void VisibleTextsTest::mainWindowSources() {
    QFETCH(QString, language);
    QTest::failOnWarning(kMissingEntry);
    const bool english = language == QStringLiteral("en");
    Home t;
    choose(*t.h.delegate, language);
    QWidget* window = t.view->window();
    window->show();
    QStringList faults;
    ClipCheck fit;
    auto walk = [&](const QString& step) {
        QTest::qWait(0);
        if (english)
            faults << chineseInEnglish(window, step);
    };

    // The banner table: every process status the helper can stop with, one
    // outside the table, and a failed configuration load.
    std::vector<int> statuses;
    for (const client::LinkErrorBanner& row : client::linkErrorBanners())
        statuses.push_back(row.processStatus);
    statuses.push_back(99);
    for (int status : statuses) {
        t.connectTunnel();
        t.tunnelGoesDown(status);
        QVERIFY(t.view->link_error_Btn_bgView()->isVisible());
        fit.button(QStringLiteral("banner %1").arg(status), t.view->link_error_Btn());
        walk(QStringLiteral("banner %1").arg(status));
    }
    saveScreenshot(*t.view, QStringLiteral("banner_%1").arg(language));
    QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
    t.home->handleLoadVPNConfig(reply(500));
    QVERIFY(t.view->link_error_Btn_bgView()->isVisible());
    fit.button(QStringLiteral("configuration banner"), t.view->link_error_Btn());
    walk(QStringLiteral("configuration banner"));
    // A configuration without a loopback port: the agent could open none.
    QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
    t.home->handleLoadVPNConfig(
        QString(kLoadReply).replace(QStringLiteral("27428"), QStringLiteral("0")));
    QVERIFY(t.view->link_error_Btn_bgView()->isVisible());
    fit.button(QStringLiteral("local port banner"), t.view->link_error_Btn());
    walk(QStringLiteral("local port banner"));
    saveScreenshot(*t.view, QStringLiteral("local_port_banner_%1").arg(language));

    // The word that the pushed DNS servers are not in force, while connected.
    t.dns.failingWrites = {"eth0", "wlan0"};
    t.connectTunnel();
    QVERIFY(t.view->link_error_Btn_bgView()->isVisible());
    fit.button(QStringLiteral("DNS banner"), t.view->link_error_Btn());
    walk(QStringLiteral("DNS banner"));
    saveScreenshot(*t.view, QStringLiteral("dns_banner_%1").arg(language));
    t.tunnelGoesDown(1);
    t.dns.failingWrites.clear();

    // The notifications of a tunnel coming up and going down, and of DNS not set.
    t.h.notifier->posted.clear();
    t.connectTunnel();
    t.tunnelGoesDown(1);
    t.dns.failingWrites = {"eth0", "wlan0"};
    t.connectTunnel();
    t.tunnelGoesDown(1);
    t.dns.failingWrites.clear();
    QCOMPARE(t.h.notifier->posted.size(), std::size_t(5));
    for (const auto& [title, body] : t.h.notifier->posted) {
        if (english && (hasChinese(title) || hasChinese(body)))
            faults << QStringLiteral("notification: %1 / %2").arg(title, body);
    }

    // The popups: the connection-lost prompt and the quit prompt.
    client::PushLoginView* prompt = t.view->pushLoginView();
    for (int type : {0, 1}) {
        prompt->setTipsTypeStatus(type);
        prompt->show();
        prompt->raise();
        walk(QStringLiteral("prompt %1").arg(type));
        prompt->hide();
    }
    // The result popup: the password change's forms and the phone check's,
    // whose description line is a key of both tables too.
    client::CheckInfoMessageView* result = t.view->checkInfoMessageView();
    for (int message : {0, 1, 2}) {
        result->setTipsInformation(message);
        result->show();
        result->raise();
        fit.button(QStringLiteral("result %1").arg(message), result->goBackBtn());
        if (message == 2) {
            QVERIFY(result->descLabel()->isVisible());
            fit.label(QStringLiteral("phone verified"), result->descLabel());
            saveScreenshot(*t.view, QStringLiteral("phone_verified_%1").arg(language));
        }
        walk(QStringLiteral("result %1").arg(message));
        result->hide();
    }
    // The helper's cases, each tip with the command it needs (and its copy
    // button), or none when only a new desktop login is missing.
    const struct {
        ActivationResult result;
        const char* command;
        bool installed;
        const char* name;
    } helperCases[] = {
        {ActivationResult::NeedsApproval,
         "sudo bash /home/alexandra/src/mirel-desktop/scripts/install-helper", false,
         "no_capability"},
        {ActivationResult::NeedsApproval, "sudo bash scripts/install --prefix /opt/velmora", true,
         "installed_no_capability"},
        {ActivationResult::NotPermitted, "sudo usermod -aG velmora-tunnel alexandra-longname",
         false, "not_in_group"},
        {ActivationResult::AwaitsNewLogin, "", true, "awaits_new_login"},
        {ActivationResult::Failed,
         "sudo bash /home/alexandra/src/mirel-desktop/scripts/install-helper", false, "missing"},
        {ActivationResult::Failed, "sudo bash scripts/install --prefix /opt/velmora", true,
         "installed_missing"},
    };
    for (const auto& helperCase : helperCases) {
        t.activator.outcome = {helperCase.result, "/opt/velmora/bin/VelmoraTunnel",
                               helperCase.command, "why", helperCase.installed};
        QTest::mouseClick(t.view->link_Btn(), Qt::LeftButton);
        client::TipBoxView* tip = helperCase.result == ActivationResult::Failed
                                      ? t.view->directoryTipBoxView()
                                      : t.view->systemExtensionTipBoxView();
        const QString name = QString::fromLatin1(helperCase.name);
        QVERIFY2(tip->isVisible(), helperCase.name);
        fit.label(name + " tip", tip->tipTextField());
        if (!tip->detailText().isEmpty()) {
            fit.label(name + " command", tip->detailTextField());
            fit.button(name + " copy", tip->copyButton());
        }
        walk(name);
        saveScreenshot(*t.view, QStringLiteral("helper_%1_%2").arg(name, language));
        QTest::mouseClick(tip->closeButton(), Qt::LeftButton);
        QVERIFY2(!tip->isVisible(), helperCase.name);
    }
    for (int which : {0, 2}) {
        t.view->setCurrentTipBox(which);
        t.view->accont_signOut_view()->show();
        walk(QStringLiteral("tip %1").arg(which));
        t.view->accont_signOut_view()->hide();
    }
    fit.label(QStringLiteral("logout tip"), t.view->logoutTipBoxView()->tipTextField());
    fit.label(QStringLiteral("directory tip"), t.view->directoryTipBoxView()->tipTextField());
    fit.button(QStringLiteral("logout confirm"), t.view->logoutTipBoxView()->confirmButton());
    fit.button(QStringLiteral("logout cancel"), t.view->logoutTipBoxView()->cancelButton());

    // The re-login overlay.
    t.view->reLoginLoadingView()->show();
    fit.button(QStringLiteral("overlay button"), t.view->reLoginLoadingView()->goBackBtn());
    walk(QStringLiteral("re-login overlay"));
    t.view->reLoginLoadingView()->hide();

    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.join('\n')));
}

void VisibleTextsTest::administratorLogoutAlert_data() {
    mainWindowSources_data();
}

void VisibleTextsTest::administratorLogoutAlert() {
    QFETCH(QString, language);
    QTest::failOnWarning(kMissingEntry);
    Home t;
    choose(*t.h.delegate, language);
    t.home->handleNotification(reply(5));
    client::PushLoginView* alert = t.view->pushLoginView();
    QVERIFY(alert->isVisible());
    QStringList shown;
    for (const auto& [kind, text] : visibleTexts(alert)) shown << text;
    // Raw keys never show: each text is the table's, in the chosen language.
    for (const char* key : {client::kSignedOutAlertKey, client::kSignedOutAlertTextKey})
        QVERIFY(!shown.contains(QString::fromUtf8(key)));
    QCOMPARE(alert->titleLabel()->text(), localizedString(client::kSignedOutAlertKey));
    QCOMPARE(alert->descLabel()->text(), localizedString(client::kSignedOutAlertTextKey));
    QCOMPARE(alert->cancelBtn()->defaultTitle(), localizedString(QStringLiteral("确定")));
    for (const QString& text : shown)
        QVERIFY2(language != QStringLiteral("en") || !hasChinese(text), qPrintable(text));
    // Each text whole inside the popup, the description on at most its two lines.
    ClipCheck fit;
    fit.label(QStringLiteral("alert title"), alert->titleLabel());
    fit.label(QStringLiteral("alert text"), alert->descLabel());
    fit.button(QStringLiteral("alert button"), alert->cancelBtn());
    QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.join('\n')));
    QVERIFY(alert->descLabel()->geometry().bottom() < alert->cancelBtn()->y());
    // The text keeps clear of the popup's right edge as the icon of its left.
    QVERIFY(alert->descLabel()->geometry().right() < alert->width() - alert->labelIcon()->x());
    saveScreenshot(*t.view, QStringLiteral("administrator_sign_out_%1").arg(language));
    QTest::mouseClick(alert->cancelBtn(), Qt::LeftButton);
    QTRY_VERIFY(t.h.delegate->currentWindow() == t.h.delegate->loginWindow());
}

void VisibleTextsTest::loginWindowWarnings_data() {
    mainWindowSources_data();
}

void VisibleTextsTest::loginWindowWarnings() {
    QFETCH(QString, language);
    QTest::failOnWarning(kMissingEntry);
    const bool english = language == QStringLiteral("en");
    // The remembered password cannot be read back: the first warning.
    LoginFixture f([&](ShellHarness& h) {
        h.settings->setValue("Language", language);
        h.settings->setValue("RememberPassword", "YES");
        h.settings->setValue("account", "alice");
        h.secrets->readError = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
    });
    choose(*f.h.delegate, language);
    QTRY_VERIFY(!f.warning().isEmpty());
    QStringList shown{f.warning()};
    // Each answer of the sign-in that ends in a warning line, the agent's own
    // codes (1 connection broken, 50 cannot connect, 54 timeout) included.
    for (std::int64_t code : {1, 50, 54, 153, 400, 403, 462, 467, 999}) {
        f.controller->handleLogin(QString::fromStdString(replyWithCode(code)));
        QTRY_VERIFY(f.warning() != shown.last());
        shown << f.warning();
        if (code == 153)
            saveScreenshot(*f.view,
                           QStringLiteral("login_warning_still_signed_in_%1").arg(language));
    }
    f.controller->handleLogin(QStringLiteral("not json"));
    QTRY_VERIFY(f.warning() != shown.last());
    shown << f.warning();
    saveScreenshot(*f.view, QStringLiteral("login_warning_%1").arg(language));
    // Every warning stays on its one line beside the icon.
    ClipCheck fit;
    for (const QString& text : shown) {
        fit.line(QStringLiteral("warning"), text, f.view->warninglabel()->font(),
                 LoginView::kWidth - 58);
        QVERIFY2(!english || !hasChinese(text), qPrintable(text));
    }
    QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.join('\n')));
}

QTEST_MAIN(VisibleTextsTest)
#include "test_visible_texts.moc"
