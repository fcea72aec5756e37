/*
 * Lays the inherited message view out as a fixed 260 by 166 popup and fills it for the version
 * statuses. The layout runs on construction and on every resize. After each text change,
 * retranslate places the buttons according to which of them show and fits the description to its
 * wrapped height. setVersionStatus shows the popup, sets keys and visibility, then calls
 * retranslate so the layout matches the new texts.
 */
#include "client/widgets/versions_tips_view.h"

#include <QFontMetrics>
#include <QtDebug>
#include <algorithm>

#include "client/widgets/ui_style.h"

namespace mirel::client {

VersionsTipsView::VersionsTipsView(QWidget* parent) : CheckInfoMessageView(parent) {
    resize(260, 166);
    setLayerCornerRadius(4);
    setLayerBorder(1, style::kPopupBorder);
    layoutCompact();
}

void VersionsTipsView::layoutCompact() {
    panel()->setGeometry(0, 0, width(), height());
    labelIcon()->setGeometry(24, 48, 20, 20);
    closeBtn()->setGeometry(226, 18, 14, 14);
    titleLabel()->setGeometry(60, 48, 200, 24);
    // As far from the right edge as the icon is from the left.
    descLabel()->setGeometry(60, 76, width() - 60 - 24, 18);
    placeButtons();
    fitDescription();
}

void VersionsTipsView::placeButtons() {
    constexpr int kLeft = 92, kRight = 168, kTop = 118;
    goBackBtn()->setGeometry(kRight, kTop, 68, 32);
    // Visibility is judged relative to this view, so the choice holds even while the popup itself
    // is hidden. With go-back shown, cancel moves left to x 92; otherwise it takes go-back's place
    // at 168.
    cancelBtn()->setGeometry(goBackBtn()->isVisibleTo(this) ? kLeft : kRight, kTop, 68, 32);
}

void VersionsTipsView::fitDescription() {
    QLabel* line = descLabel();
    line->setWordWrap(true);
    // Measured in a 1000-high box, so the word wrap alone decides the text's height.
    const QRect lines = QFontMetrics(line->font())
                            .boundingRect(QRect(0, 0, line->width(), 1000),
                                          Qt::AlignLeft | Qt::TextWordWrap, line->text());
    const int maxHeight = goBackBtn()->y() - line->y() - 4;
    // The height is at least one 18-high line and ends 4 above the buttons: with the description
    // at 76 and the buttons at 118, it is at most 38.
    line->resize(line->width(), std::clamp(lines.height(), 18, maxHeight));
}

void VersionsTipsView::retranslate() {
    CheckInfoMessageView::retranslate();
    // Placement and fitting run after the base retranslate, so they measure the label text and
    // visibility current after it.
    placeButtons();
    fitDescription();
}

void VersionsTipsView::resizeEvent(QResizeEvent* event) {
    CheckInfoMessageView::resizeEvent(event);
    layoutCompact();
}

void VersionsTipsView::setVersionStatus(int status) {
    qInfo("Version发生变化");
    // An unknown status is still stored and still shows the popup, with its earlier texts left as
    // they were.
    status_ = status;
    show();
    switch (status) {
        case 0:
            showRow("checkVersion", QStringLiteral("发现新版本"));
            description_key_ = QStringLiteral("检测到新版本，是否立即去升级?");
            descLabel()->show();
            goBackBtn()->show();
            setPrimaryKey(QStringLiteral("确定"));
            cancelBtn()->show();
            setSecondaryKey(QStringLiteral("取消"));
            styleSecondary(false);
            break;
        case 1:
            showRow("checkVersion", QStringLiteral("当前已是最新版本"));
            description_key_.clear();
            descLabel()->hide();
            // Hiding go-back lets placeButtons move the single confirm button to the right-hand
            // slot.
            goBackBtn()->hide();
            cancelBtn()->show();
            setSecondaryKey(QStringLiteral("确定"));
            styleSecondary(true);
            break;
        default:
            break;
    }
    retranslate();
    update();
}

}  // namespace mirel::client
