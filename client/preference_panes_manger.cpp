/*
 * Builds the store's lookup and page addresses from the shell settings, runs the version check
 * through the StoreLookup it was handed, opens the store page, and shows an informational alert.
 * Every dependency comes in through Uses, which the constructor moves in, and the methods only
 * read it. Both completions run from the event loop after the method that took them has returned:
 * the version check's from a zero-delay timer, the alert's from the box's finished signal.
 */
#include "client/preference_panes_manger.h"

#include <QDebug>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "client/bundle_new.h"
#include "client/image_named.h"
#include "client/models/version_info_model.h"

namespace mirel::client {

PreferencePanesManger::PreferencePanesManger(Uses uses) : uses_(std::move(uses)) {}

// The store id is percent-encoded before it goes into the query, so an id such as "12&x" becomes
// "id=12%26x" and cannot start a second parameter.
QUrl PreferencePanesManger::lookupUrl() const {
    const ShellSettings& s = uses_.shell;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(s.lookupHost);
    url.setPath(QStringLiteral("/lookup"));
    url.setQuery(QStringLiteral("id=") + QString::fromLatin1(QUrl::toPercentEncoding(s.storeId)));
    return url;
}

// The address is built as text and parsed in StrictMode, so a host or id that cannot form a valid
// address gives an invalid QUrl instead of a quietly corrected one.
QUrl PreferencePanesManger::storePageUrl() const {
    const ShellSettings& s = uses_.shell;
    // The characters a URL's user part allows besides letters and digits.
    const QByteArray name =
        QUrl::toPercentEncoding(QStringLiteral("Corvane网络客户端"), "!$&'()*+,;=");
    // The three-argument arg replaces all placeholders in one pass, so a "%" escape inside the
    // encoded name cannot be taken for a placeholder.
    const QString text = QStringLiteral("https://%1/cn/app/%2/id%3?mt=12")
                             .arg(s.storeHost, QString::fromLatin1(name),
                                  QString::fromLatin1(QUrl::toPercentEncoding(s.storeId)));
    return QUrl(text, QUrl::StrictMode);
}

// With no store id or lookup host there is nothing to ask, so the answer is false, still posted
// through the event loop like a network answer.
void PreferencePanesManger::getVersionInfo(std::function<void(bool)> completion) {
    const ShellSettings& s = uses_.shell;
    if (s.storeId.isEmpty() || s.lookupHost.isEmpty()) {
        qInfo().noquote() << "Version check: no store configured for this build";
        QTimer::singleShot(0, [completion = std::move(completion)] { completion(false); });
        return;
    }
    // The installed version is copied into the callback, so the comparison does not read the
    // settings when the answer comes.
    uses_.lookup.get(lookupUrl(), [installed = s.shortVersion, completion = std::move(completion)](
                                      std::optional<QByteArray> body) {
        // A failed lookup (no body) reports false, the same as a store that has no newer version.
        const bool newer = body && replyHasNewerVersion(*body, installed);
        // Always later than the call, even for a transport that answers at once.
        QTimer::singleShot(0, [completion, newer] { completion(newer); });
    });
}

void PreferencePanesManger::goVersionUpgrade() {
    uses_.log.info("前往客户端版本升级");
    uses_.urls.open(storePageUrl());
}

void PreferencePanesManger::addAlertPanelMessageText(
    const QString& message, const QString& informative,
    std::function<void(const QString&)> completion) {
    // The parent is asked for at each call, so the alert attaches to whatever window is current
    // now; with no callback or a null window it blocks the whole program.
    QWidget* parent = uses_.alertParent ? uses_.alertParent() : nullptr;
    auto* alert = new QMessageBox(parent);
    // The box frees itself when it closes, so nothing else has to keep or delete the pointer.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    alert->setIconPixmap(pixmapNamed(QStringLiteral("AppIcon"), QSize(64, 64)));
    alert->addButton(localizedString(QStringLiteral("确定")), QMessageBox::AcceptRole);
    alert->setText(message);
    alert->setInformativeText(informative);
    // The alert is the connection's context object, so the lambda and the completion it owns are
    // released together with the box.
    QObject::connect(alert, &QMessageBox::finished, alert,
                     [completion = std::move(completion)](int) {
                         if (completion)
                             completion(QStringLiteral("Click OK"));
                     });
    // open() returns at once; the answer arrives only through the finished connection above.
    alert->open();
}

}  // namespace mirel::client
