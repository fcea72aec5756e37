// HomeViewController: the help dialog, its tabs and pages, and the version
// check with its popup.
#include <QDebug>
#include <QPointer>

#include "client/home_view_controller.h"
#include "client/widgets/image_library.h"

namespace mirel::client {

// Wires the help dialog and picks its first tab. Feedback starts selected, but when no QR picture
// loads, the feedback tab is turned off and About is selected. halpView_selectBtn_ must be set
// here before displayswitchHalpView reads it.
void HomeViewController::PerformLogicalTasksHalpView() {
    HomeView* view = mainView();
    if (!view)
        return;
    HalpView* dialog = view->halpView();
    halpView_selectBtn_ = dialog->halp_feedback_Btn();
    connect(dialog->close_Btn(), &QAbstractButton::clicked, this, [this] { displayhalpView(); });
    for (SwitchButton* tab : {dialog->halp_feedback_Btn(), dialog->halp_aboutGetway_Btn(),
                              dialog->halp_commonProblem_Btn()})
        connect(tab, &BaseButton::clicked, this,
                [this](BaseButton* sender) { displayswitchHalpView(sender); });
    AboutGetway* about = dialog->halp_aboutGetway_view();
    connect(about->checkVersion(), &BaseButton::clicked, this, [this] { checkVersion(); });

    VersionsTipsView* popup = view->versionsTipsView();
    connect(popup->closeBtn(), &QAbstractButton::clicked, this, [this] { closeVersionView(); });
    connect(popup->cancelBtn(), &BaseButton::clicked, this, [this] { closeVersionView(); });
    connect(popup->goBackBtn(), &BaseButton::clicked, this, [this] { goVersionUpgrade(); });

    // What the deployment supplies; without it the element stays hidden.
    const ShellSettings& shell = shell_;
    // Logs and returns a null pixmap when the file cannot be read; callers treat null as nothing
    // to show.
    auto picture = [this](const QString& path, const char* what) {
        QPixmap image(path);
        if (image.isNull()) {
            qWarning().noquote() << "Help: cannot read the" << what << "picture" << path;
            log_.error(std::string("帮助页图片无法读取: ") + what);
        }
        return image;
    };
    // An empty path is not read at all, so it logs nothing and simply counts as no feedback.
    const QPixmap group =
        shell.feedbackQrImage.isEmpty() ? QPixmap() : picture(shell.feedbackQrImage, "QR code");
    dialog->halp_feedback_view()->setQRcodeImage(group);
    dialog->setFeedbackOffered(!group.isNull());
    if (group.isNull())
        displayswitchHalpView(dialog->halp_aboutGetway_Btn());
    // The drawn icon is used only when no path is set; a path that fails to read gives a null
    // image.
    about->setProductImage(shell.productImage.isEmpty() ? drawnImage(QStringLiteral("productIcon"))
                                                        : picture(shell.productImage, "product"));
    about->setShortVersion(shell.shortVersion);
    // The check is offered only where this build names its store entry.
    about->checkVersion()->setVisible(!shell.lookupHost.isEmpty() && !shell.storeId.isEmpty());
}

void HomeViewController::displayswitchHalpView(BaseButton* sender) {
    switchTab(halpView_selectBtn_, sender, mainView()->halpView());
}

void HomeViewController::checkVersion() {
    QPointer<HomeViewController> self(this);
    // The reply may come after the controller is gone; QPointer turns that into a no-op. A newer
    // version sets status 0, otherwise 1.
    preferencePanesManger().getVersionInfo([self](bool newer) {
        if (!self || !self->mainView())
            return;
        VersionsTipsView* popup = self->mainView()->versionsTipsView();
        popup->setVersionStatus(newer ? 0 : 1);
        popup->raise();
    });
}

void HomeViewController::goVersionUpgrade() {
    preferencePanesManger().goVersionUpgrade();
}

// Only hides the popup; no state is kept about it.
void HomeViewController::closeVersionView() {
    mainView()->versionsTipsView()->hide();
}

}  // namespace mirel::client
