/*
 * Builds the system settings page: three switches with their row titles, section titles, and a
 * language selector with two option buttons below it that start hidden. This view filters key
 * presses on the selector and both options. Up and Down open the options or move focus along the
 * column, and Escape closes them. setCurrentLanguage records the choice, shows its name on the
 * selector and fills the matching option. retranslate sets the texts, lays the switches out from
 * the widest row title, closes the options and replays the current language. Showing the page also
 * closes the options.
 */
#include "client/views/set_up_system_view.h"

#include <QKeyEvent>
#include <cmath>

#include "client/views/home_styles.h"
#include "client/widgets/localization.h"

namespace mirel::client {

SetUpsystemView::SetUpsystemView(QWidget* parent) : BaseView(parent) {
    resize(432, 254);
    // Stacking follows the order of making, the last on top.
    auto_start_ = getNewSwitchButton();
    sound_ = getNewSwitchButton();
    desk_ = getNewSwitchButton();
    label6_ = label(style::kLabelGray);
    label1_ = label(style::kTitleText);
    label2_ = label(style::kLabelGray);
    label3_ = label(style::kLabelGray);
    label4_ = label(style::kLabelGray);
    label5_ = label(style::kTitleText);

    language_ = new InternationalNumberBtn(this);
    language_->setGeometry(0, 165, 200, 28);
    // Empty titles; the selector's text goes into its internationalNumber label, which
    // setCurrentLanguage fills.
    language_->setDefaultTitle(QStringLiteral(""));
    language_->setSelectedTitle(QStringLiteral(""));
    home_style::makeTextButton(language_, style::kAccent, style::kAccent);
    language_->setLayerBorder(1, style::kLabelGray);
    language_->setLayerCornerRadius(4);
    language_->setRectCorners(BaseButton::BottomLeft | BaseButton::TopLeft);
    language_->setRadius(4);
    language_->internationalNumber()->setFont(style::systemFont(12));

    en_ = option();
    en_->setGeometry(0, 194, 200, 28);
    zha_ = option();
    zha_->setGeometry(0, 222, 200, 28);
    for (QWidget* control : {static_cast<QWidget*>(language_), static_cast<QWidget*>(en_),
                             static_cast<QWidget*>(zha_)})
        control->installEventFilter(this);
    retranslate();
}

bool SetUpsystemView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return BaseView::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    // The options count as open while en_ is not hidden; closeOptions always hides both together.
    const bool open = !en_->isHidden();
    // Top to bottom: the selector, then the options as they stand.
    const QList<QWidget*> column{language_, en_, zha_};
    // The filter is installed only on these three widgets, so at is 0, 1 or 2.
    const qsizetype at = column.indexOf(static_cast<QWidget*>(watched));
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
        if (!open) {
            // The focus step below runs only if this click has left en_ shown.
            language_->keyboardClick();
            // The keyboard starts on the language in use.
            if (!en_->isHidden())
                (current_language_ == 1 ? en_ : zha_)->setFocus(Qt::OtherFocusReason);
            return true;
        }
        // Moves are clamped at both ends: Down on zha_ (at 2) stays at 2, and Up on the selector
        // (at 0) stays at 0. Arrow keys therefore never take focus out of the column.
        const qsizetype to = key == Qt::Key_Down ? std::min<qsizetype>(at + 1, column.size() - 1)
                                                 : std::max<qsizetype>(at - 1, 0);
        column[to]->setFocus(key == Qt::Key_Down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    // Escape is consumed only while the options are open; otherwise it passes on to BaseView.
    if (key == Qt::Key_Escape && open) {
        language_->keyboardClick();
        return true;
    }
    return BaseView::eventFilter(watched, event);
}

QLabel* SetUpsystemView::label(const QColor& color) {
    return home_style::makeTitle(this, color);
}

BaseButton* SetUpsystemView::option() {
    auto* button = new BaseButton(this);
    home_style::makeTextButton(button, style::kAccent, style::kAccent);
    button->setLayerBorder(1, style::kAccent);
    button->setLayerCornerRadius(4);
    button->setRectCorners(BaseButton::BottomLeft | BaseButton::BottomRight);
    button->setRadius(4);
    button->setDefaultBackgroundColor(Qt::white);
    button->setSelectedBackgroundColor(Qt::white);
    button->hide();
    return button;
}

SetUpSwitch* SetUpsystemView::getNewSwitchButton() {
    auto* made = new SetUpSwitch(this);
    made->resize(35, 16);
    return made;
}

void SetUpsystemView::setCurrentLanguage(qint32 language) {
    current_language_ = language;
    language_->internationalNumber()->setText(
        localizedString(language == 0 ? QStringLiteral("English") : QStringLiteral("Chinese")));
    // Language 1 selects en_, which carries the Chinese title, and 0 selects zha_, which carries
    // the English one. Any other value fills neither option, while the selector shows the Chinese
    // text.
    BaseButton* current = language == 1 ? en_ : language == 0 ? zha_ : nullptr;
    for (BaseButton* button : {en_, zha_}) {
        const bool chosen = button == current;
        const QColor title = chosen ? QColor(Qt::white) : style::kAccent;
        const QColor background = chosen ? style::kAccent : QColor(Qt::white);
        button->setDefaultTitleColor(title);
        button->setSelectedTitleColor(title);
        button->setDefaultBackgroundColor(background);
        button->setSelectedBackgroundColor(background);
    }
}

void SetUpsystemView::closeOptions() {
    // Focus is read before hiding, because hiding a focused widget moves Qt's focus elsewhere. It
    // is handed back to the selector only if an option held it.
    const bool onOption = en_->hasFocus() || zha_->hasFocus();
    en_->hide();
    zha_->hide();
    language_->setSelected(false);
    if (onOption)
        language_->setFocus(Qt::OtherFocusReason);
}

void SetUpsystemView::showEvent(QShowEvent* event) {
    BaseView::showEvent(event);
    // Each showing starts with the options closed and the selector unselected.
    closeOptions();
}

void SetUpsystemView::retranslate() {
    label1_->setText(localizedString(QStringLiteral("通知设置")));
    label2_->setText(localizedString(QStringLiteral("消息提示音")));
    label3_->setText(localizedString(QStringLiteral("消息桌面通知")));
    label4_->setText(localizedString(QStringLiteral("开机自动启动")));
    label5_->setText(localizedString(QStringLiteral("开机设置")));
    label6_->setText(localizedString(QStringLiteral("语言与文字")));
    // The switches stand right of the widest of their row titles (in Chinese,
    // "开机自动启动"), so no translation runs under them.
    qreal widest = 0;
    for (QLabel* row : {label2_, label3_, label4_})
        widest = std::max(widest, getLabelWidthFromString(row->text(), row->font()));
    const int w = int(std::ceil(widest));
    label1_->setGeometry(0, 0, w + 10, 18);
    label2_->setGeometry(0, 26, w + 20, 18);
    sound_->setGeometry(w + 10, 26, 35, 16);
    label3_->setGeometry(0, 52, w + 10, 18);
    desk_->setGeometry(w + 10, 52, 35, 16);
    label5_->setGeometry(0, 85, 300, 18);
    label4_->setGeometry(0, 110, w + 10, 18);
    auto_start_->setGeometry(w + 10, 110, 35, 16);
    label6_->setGeometry(0, 144, w + 10, 18);
    // The options are closed on every pass; setCurrentLanguage then repaints the selector text and
    // the filled option in the new language.
    closeOptions();
    setCurrentLanguage(current_language_);
    for (auto [button, key] :
         {std::pair{en_, QStringLiteral("Chinese")}, std::pair{zha_, QStringLiteral("English")}}) {
        button->setDefaultTitle(localizedString(key));
        button->setSelectedTitle(localizedString(key));
    }
}

}  // namespace mirel::client
