#include "client/about_box.h"

#include <QAbstractButton>

#include "client/bundle_new.h"
#include "client/image_named.h"
#include "client/widgets/focus_ring.h"
#include "client/widgets/ui_style.h"

namespace mirel::client {

namespace {

QString styleSheet() {
    using namespace style;
    return QStringLiteral(
               "QMessageBox { background: white; }"
               "QMessageBox QLabel { color: %1; font-size: 14px; }"
               "QMessageBox QPushButton { background: %2; color: white; border: none;"
               " border-radius: 4px; font-size: 12px; min-width: 68px; min-height: 32px;"
               " padding: 0 12px; outline: none; }"
               "QMessageBox QPushButton:pressed { background: %3; }")
        .arg(kTitleText.name(), kAccent.name(), kAccentPressed.name());
}

}  // namespace

void dressMessageBox(QMessageBox& box, QMessageBox::StandardButton button,
                     const QString& buttonKey) {
    box.setStyleSheet(styleSheet());
    box.setStandardButtons(button);
    QAbstractButton* only = box.button(button);
    only->setText(localizedString(buttonKey));
    // The program's buttons carry a title only, never the theme's icon.
    only->setIcon(QIcon());
    only->setCursor(Qt::PointingHandCursor);
    // The same keyboard cue as in the program's windows, and only that one.
    new FocusRing(&box);
}

QMessageBox* makeAboutBox(QWidget* parent, const QString& shortVersion) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIconPixmap(pixmapNamed(QStringLiteral("AppIcon"), QSize(64, 64)));
    box->setWindowTitle(localizedString(QStringLiteral("关于Corvane网络客户端")));
    box->setText(localizedString(QStringLiteral("Corvane网络客户端")) + ' ' + shortVersion);
    dressMessageBox(*box, QMessageBox::Ok, QStringLiteral("确定"));
    // The keyboard goes back to the window, also where no window manager hands it back.
    if (parent)
        QObject::connect(box, &QDialog::finished, parent, [parent] { parent->activateWindow(); });
    return box;
}

}  // namespace mirel::client
