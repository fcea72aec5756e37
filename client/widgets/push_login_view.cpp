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
            showRow("checkVersion", QStringLiteral("服务器的连接已断开"));
            description_key_ = QStringLiteral("返回登录页");
            descLabel()->show();
            closeBtn()->hide();
            goBackBtn()->hide();
            setSecondaryKey(QStringLiteral("确定"));
            styleSecondary(true);
            break;
        case 1:
            showRow("checkVersion", QStringLiteral("是否退出APP?"));
            description_key_.clear();
            descLabel()->hide();
            closeBtn()->show();
            goBackBtn()->show();
            setPrimaryKey(QStringLiteral("确定"));
            setSecondaryKey(QStringLiteral("取消"));
            styleSecondary(false);
            break;
        default:
            return;
    }
    type_ = status;
    retranslate();
    update();
}

void PushLoginView::setQuitEndsConnection(bool ends) {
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

void PushLoginView::onSecondary() {
    if (type_ == 0)
        goLoginView();
    else
        closeView();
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
