/*
 * Fills the inherited compact popup for three situations and turns its buttons into signals. The
 * secondary button acts by status, the go-back button asks to quit, and the close button hides the
 * popup. setTipsTypeStatus sets texts and visibility, records the status, then calls retranslate,
 * which in VersionsTipsView also re-places the buttons and refits the description.
 */
#include "client/widgets/push_login_view.h"

namespace mirel::client {

PushLoginView::PushLoginView(QWidget* parent) : VersionsTipsView(parent) {
    connect(cancelBtn(), &BaseButton::clicked, this, [this] { onSecondary(); });
    connect(goBackBtn(), &BaseButton::clicked, this, [this] { goingTocloseApp(); });
    connect(closeBtn(), &BaseStateButton::clicked, this, [this] { closeView(); });
}

void PushLoginView::setTipsTypeStatus(int status) {
    switch (status) {
        case 0:
            showNotice(QStringLiteral("服务器的连接已断开"), QStringLiteral("返回登录页"));
            break;
        case 1:
            showRow("checkVersion", QStringLiteral("是否退出APP?"));
            // The quit question starts without a description; setQuitEndsConnection may add one
            // later.
            description_key_.clear();
            descLabel()->hide();
            closeBtn()->show();
            goBackBtn()->show();
            setPrimaryKey(QStringLiteral("确定"));
            setSecondaryKey(QStringLiteral("取消"));
            styleSecondary(false);
            break;
        case 2:
            showNotice(QString::fromUtf8(kSignedOutAlertKey),
                       QString::fromUtf8(kSignedOutAlertTextKey));
            break;
        default:
            // An unknown status returns before type_ changes, so the popup keeps its previous
            // status, texts and layout.
            return;
    }
    type_ = status;
    retranslate();
    update();
}

void PushLoginView::setQuitEndsConnection(bool ends) {
    // Only the quit question carries this line; for any other status the call changes nothing.
    if (type_ != 1)
        return;
    if (ends)
        description_key_ = QStringLiteral("退出将断开内网连接");
    else
        description_key_.clear();
    descLabel()->setVisible(ends);
    retranslate();
    update();
}

// Shared by statuses 0 and 2: hiding go-back makes placeButtons put the lone confirm button on the
// right.
void PushLoginView::showNotice(const QString& titleKey, const QString& descriptionKey) {
    showRow("checkVersion", titleKey);
    description_key_ = descriptionKey;
    descLabel()->show();
    closeBtn()->hide();
    goBackBtn()->hide();
    setSecondaryKey(QStringLiteral("确定"));
    styleSecondary(true);
}

void PushLoginView::onSecondary() {
    // Status 0 signs out and status 2 reports the acknowledgement; for status 1 the secondary
    // button is cancel, so it only hides the popup.
    switch (type_) {
        case 0:
            goLoginView();
            break;
        case 2:
            emit signedOutAcknowledged();
            break;
        default:
            closeView();
            break;
    }
}

void PushLoginView::closeView() {
    hide();
}
void PushLoginView::goLoginView() {
    emit logoutRequested();
}
void PushLoginView::goingTocloseApp() {
    emit quitRequested();
}

}  // namespace mirel::client
