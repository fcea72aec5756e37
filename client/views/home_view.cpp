/*
 * Builds the main window's content at a fixed size and keeps it in step with the connection, the
 * account and the language. The constructor builds the areas in a fixed order because later ones
 * stack over earlier ones, and it wires keyboard access only after every control it names exists.
 * setConnectStatus switches pictures, texts and the connected-time timer between the disconnected,
 * connecting and connected looks. The quality, bandwidth and user setters fill labels from stored
 * state that retranslate applies again. Dialogs and popups are made on first request; some are
 * hosted by the settings or help dialog, which those accessors create if needed.
 */
#include "client/views/home_view.h"

#include <QDebug>
#include <cmath>

#include "client/views/home_styles.h"
#include "client/widgets/localization.h"

namespace mirel::client {

namespace {

const QString kConnectKey = QStringLiteral("连接内网");
const QString kConnectingKey = QStringLiteral("连接中");
const QString kDisconnectKey = QStringLiteral("断开内网");
const QString kBandwidthKey = QStringLiteral("带宽限制");
const QString kConnectedForKey = QStringLiteral("已连接时长");
// Where the connection ring turns: the centre of its frame.
constexpr QPointF kRingCentre{362, 179};

BaseStateButton* imageButton(QWidget* parent, const QRect& frame, const QString& image) {
    auto* button = new BaseStateButton(parent);
    button->setGeometry(frame);
    button->setActive(true);
    button->setButtonImageForNormal(image, image, image, image);
    return button;
}

}  // namespace

HomeView::HomeView(QWidget* parent)
    : BaseView(parent), clock_([] { return QDateTime::currentDateTimeUtc(); }) {
    // The geometry is set before any overlay is built, because createDarkBackgroundView copies it.
    setGeometry(0, 0, kWidth, kHeight);
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // Stacking follows the order of making, the last on top.
    buildConnectionArea();
    buildErrorPanels();
    buildAccountMenu();
    buildTipBoxes();
    buildQualityPanel();
    // Made last, the re-login overlay covers every area built above.
    re_login_ = new ReLoginLoadingView({0, 0, kWidth, kHeight}, this);
    // This needs every control built above, since it names them in the Tab order and the key
    // chains.
    enableKeyboard();
    retranslate();
}

HomeView::~HomeView() {
    // Stops and deletes the connected-time timer so no tick reaches a view that is being
    // destroyed.
    stopTimer();
}

void HomeView::buildConnectionArea() {
    bg_ = new ImageView({0, 40, 720, 440}, QStringLiteral("homeView_link_off_bg"), this);

    title_bar_ = new HomeTitleBarView(this);
    title_bar_->setGeometry(0, 0, 720, 40);
    title_bar_->setLayerBackgroundColor(home_style::kTitleBar);
    // A 1-point line on the bar's last row, y 39 of its 40.
    auto* line = new BaseView({0, 39, 720, 1}, title_bar_);
    line->setLayerBackgroundColor(home_style::kHairline);

    ring_ = new ImageView({317, 134, 90, 90}, QStringLiteral("homeView_link_off_ring"), this);
    // The button has the same frame as the ring and is made after it, so it lies on top of the
    // ring.
    do_button_ = imageButton(this, {317, 134, 90, 90}, QStringLiteral("homeVIew_link_do_btn"));

    link_button_ = new BaseButton({316, 272, 88, 32}, this);
    home_style::makeAccentButton(link_button_);
    setLinkButtonKey(kConnectKey);

    // The bandwidth and time labels share one frame. The time label stays hidden until connected,
    // and then setConnectStatus moves the bandwidth line below it.
    bandwidth_label_ = home_style::makeLabel(this, {0, 308, 720, 20}, home_style::kBandwidth, 14,
                                             Qt::AlignHCenter);
    time_label_ =
        home_style::makeLabel(this, {0, 308, 720, 20}, style::kFieldText, 14, Qt::AlignHCenter);
    time_label_->hide();
}

void HomeView::buildErrorPanels() {
    error_banner_ = new BaseView({0, 40, 720, 36}, this);
    error_banner_->setLayerBackgroundColor(home_style::kErrorBanner);
    error_banner_->hide();
    error_button_ = new BaseButton({32, 8, 640, 20}, error_banner_);
    error_button_->setIsHandCursor(true);
    error_button_->setDefaultTitleColor(style::kAccent);
    error_button_->setSelectedTitleColor(style::kAccentPressed);
    error_button_->setDefaultFont(style::systemFont(14));
    error_button_->setTextAlignment(0);

    // The error log is its own dim overlay with a white card; its label and buttons sit directly
    // on the overlay, at the card's coordinates.
    error_log_ = createDarkBackgroundView();
    error_log_card_ = new BaseView({120, 154, 480, 172}, error_log_);
    error_log_card_->setLayerBackgroundColor(Qt::white);
    error_log_card_->setLayerCornerRadius(4);
    error_log_label_ = home_style::makeLabel(error_log_, {144, 218, 426, 108},
                                             home_style::kErrorLogText, 12, Qt::AlignLeft);
    error_log_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    error_log_label_->setWordWrap(true);
    error_log_label_->setText(QStringLiteral("错误日志"));  // the log's text, not a key
    error_log_title_ = home_style::makeLabel(error_log_, {144, 166, 200, 24}, style::kTitleText, 16,
                                             Qt::AlignLeft);
    error_log_close_ = error_log_->close_Ato_Btn();
    error_log_close_->setGeometry(562, 171, 14, 14);
    // cancel_Ato_Btn makes this button with this view as parent; it is then moved onto the
    // overlay.
    error_log_cancel_ = cancel_Ato_Btn();
    error_log_cancel_->setParent(error_log_);
    error_log_cancel_->show();  // a new parent hides it; the panel decides now
    error_log_cancel_->setGeometry(508, 278, 68, 32);
}

void HomeView::buildAccountMenu() {
    account_menu_ = new BaseView({518, 49, 183, 129}, this);
    account_menu_->hide();
    account_menu_bg_ =
        new ImageView({0, 0, 183, 129}, QStringLiteral("account_signOut_bgview"), account_menu_);
    // The account line takes the view's current text colour.
    account_label_ =
        home_style::makeLabel(account_menu_, {10, 66, 163, 18},
                              palette().color(QPalette::WindowText), 12, Qt::AlignHCenter);
    sign_out_ = new BaseButton({10, 95, 163, 18}, account_menu_);
    sign_out_->setIsHandCursor(true);
    sign_out_->setDefaultTitleColor(home_style::kLink);
    sign_out_->setSelectedTitleColor(home_style::kLinkPressed);
    sign_out_->setDefaultFont(style::systemFont(12));
    sign_out_->setTextAlignment(1);
    menu_avatar_ = new BaseStateButton(account_menu_);
    menu_avatar_->setGeometry(74, 20, 36, 36);
    menu_avatar_->setActive(true);
    menu_avatar_->setButtonImageForNormal("btn_person", "btn_person", "btn_person", {});
}

void HomeView::buildTipBoxes() {
    tip_container_ = createDarkBackgroundView();
    // Each tip box gets the whole view's rect, starting at 0,0, as its container.
    const QRect container = rect();
    logout_tip_ = new TipBoxView(container, QStringLiteral("确认退出登录"), QStringLiteral("取消"),
                                 QStringLiteral("您确定要退出登录吗?"), 2, tip_container_);
    helper_tip_ = new TipBoxView(container, kHelperLacksRightsKey, 2, tip_container_);
    directory_tip_ = new TipBoxView(container, kHelperMissingKey, 2, tip_container_);
    // They tell of a fault: no question mark.
    helper_tip_->tipIcon()->setImageName(QStringLiteral("Warning"));
    directory_tip_->tipIcon()->setImageName(QStringLiteral("Warning"));
}

void HomeView::buildQualityPanel() {
    quality_panel_ = new BaseView({425, 39, 174, 143}, this);
    quality_panel_->hide();
    quality_bg_ =
        new ImageView({0, 0, 174, 143}, QStringLiteral("wifiInfo_bgView"), quality_panel_);
    // Each call makes a new grey label through the panel's label factory; layoutQualityPanel
    // places them later.
    auto label = [this] {
        QLabel* made = quality_panel_->autotitle();
        home_style::setTextColor(made, style::kLabelGray);
        return made;
    };
    in_rtt_ = label();
    out_rtt_ = label();
    out_loss_ = label();
    in_loss_ = label();
    in_rtt_title_ = label();
    out_rtt_title_ = label();
    out_loss_title_ = label();
    in_loss_title_ = label();
}

void HomeView::enableKeyboard() {
    // The view's own overlays take the keyboard while they show, as the dialogs do.
    re_login_keys_ = new DialogKeys(re_login_, re_login_->closeBnt());
    re_login_keys_->setChain({re_login_->goBackBtn(), re_login_->closeBnt()});
    // One key handler serves all three tips; setCurrentTipBox swaps in the close button of the tip
    // that is shown.
    tip_keys_ = new DialogKeys(tip_container_, logout_tip_->closeButton());
    tip_keys_->setChain({logout_tip_->cancelButton(), logout_tip_->confirmButton(),
                         logout_tip_->closeButton(), helper_tip_->copyButton(),
                         helper_tip_->closeButton(), directory_tip_->copyButton(),
                         directory_tip_->closeButton()});
    // Asked from the account menu, the user chose to sign out; asked over the
    // "signing in again" overlay (its Escape), the session is kept by default.
    tip_keys_->setFirstControl([this]() -> QWidget* {
        return re_login_->isVisible() ? logout_tip_->cancelButton() : logout_tip_->confirmButton();
    });

    // Tab starts at Connect and ends at the window's own buttons; the account
    // menu opens under its button, so the next Tab goes into it.
    const QList<QWidget*> tabOrder{link_button_,
                                   do_button_,
                                   error_button_,
                                   title_bar_->wifiBtn(),
                                   title_bar_->problemBtn(),
                                   title_bar_->setUpBtn(),
                                   title_bar_->personalAvatarBtn(),
                                   sign_out_,
                                   title_bar_->minBtn(),
                                   title_bar_->closeBtn()};
    // Links each control to the next one in the list, from Connect through to the window's close
    // button.
    for (qsizetype i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    keyboard_ = new KeyboardAccess(this);
    // There are two loops because the two lists hold two different button types.
    for (BaseStateButton* button :
         {title_bar_->closeBtn(), title_bar_->minBtn(), title_bar_->wifiBtn(),
          title_bar_->problemBtn(), title_bar_->setUpBtn(), title_bar_->personalAvatarBtn(),
          do_button_, error_log_close_, logout_tip_->closeButton(), helper_tip_->closeButton(),
          directory_tip_->closeButton(), re_login_->closeBnt()})
        keyboard_->add(button);
    for (BaseButton* button :
         {link_button_, error_log_cancel_, sign_out_, logout_tip_->cancelButton(),
          logout_tip_->confirmButton(), helper_tip_->copyButton(), directory_tip_->copyButton(),
          re_login_->goBackBtn()})
        keyboard_->add(button);
}

BaseView* HomeView::createDarkBackgroundView() {
    // geometry() equals rect() here because the view sits at 0,0, so the overlay covers the whole
    // view.
    auto* overlay = new BaseView(geometry(), this);
    overlay->setLayerBackgroundColor(style::kOverlayDim);
    overlay->hide();
    return overlay;
}

BaseButton* HomeView::cancel_Ato_Btn() {
    auto* button = new BaseButton(this);
    home_style::makeGreyButton(button);
    // Remembers the cancel button made most recently.
    last_cancel_button_ = button;
    return button;
}

// --- connection display ------------------------------------------------------

void HomeView::setConnectStatus(qint64 status) {
    qDebug().noquote() << QStringLiteral(
                              "setConnectStatus:(NSInteger)connectStatus = %1    "
                              "_connectStatus = %2 ")
                              .arg(status)
                              .arg(connect_status_);
    // A repeated status does nothing, so a second connected status does not restart the clock.
    if (status == connect_status_)
        return;
    // The status is stored before the switch, so even a status that leaves the display unchanged
    // becomes current: 3, then 4, then 3 again runs the connected branch anew.
    connect_status_ = status;
    switch (status) {
        // Statuses 0 and 1 share the disconnected look; in the display they differ only in the
        // quality button's picture.
        case 0:
        case 1: {
            display_detail_ = false;
            if (status == 1)
                qDebug().noquote()
                    << QStringLiteral("setConnectStatus:(NSInteger)connectStatus = %1").arg(status);
            stopTimer();
            stopAllAnimations();
            const QString off = QStringLiteral("homeVIew_link_do_btn");
            do_button_->setButtonImageForNormal(off, off, off, off);
            bg_->setImageName(QStringLiteral("homeView_link_off_bg"));
            ring_->setImageName(QStringLiteral("homeView_link_off_ring"));
            // The label is narrowed to 156 wide at x 282, which still centres it: 282 + 78 = 360,
            // half of 720.
            bandwidth_label_->setGeometry(282, 308, 156, 20);
            time_label_->hide();
            setLinkButtonKey(kConnectKey);
            setWifiImage(
                status == 0 ? QStringLiteral("WIfi_btn_error") : QStringLiteral("WIfi_btn_best"),
                false);
            // The quality figures go back to grey dashes.
            showQualityPlaceholders();
            break;
        }
        // Connecting: no clock, the closing picture on the button, and the ring turning.
        case 2: {
            display_detail_ = true;
            stopTimer();
            const QString closing = QStringLiteral("link_close_btn");
            do_button_->setButtonImageForNormal(closing, closing, closing, closing);
            bg_->setImageName(QStringLiteral("homeView_link_on_bg"));
            ring_->setImageName(QStringLiteral("homeView_link_doing_ring"));
            bandwidth_label_->setGeometry(0, 308, 720, 20);
            time_label_->hide();
            setLinkButtonKey(kConnectingKey);
            error_banner_->hide();
            rotation();
            break;
        }
        // Connected: the ring stops, the clock starts from zero, and the bandwidth line moves to y
        // 334, under the time at y 308.
        case 3: {
            display_detail_ = true;
            stopAllAnimations();
            startTimer();
            const QString done = QStringLiteral("homeVIew_link_done_btn");
            do_button_->setButtonImageForNormal(done, done, done, done);
            bg_->setImageName(QStringLiteral("homeView_link_on_bg"));
            ring_->setImageName(QStringLiteral("homeView_link_on_ring"));
            bandwidth_label_->setGeometry(0, 334, 720, 20);
            time_label_->show();
            setLinkButtonKey(kDisconnectKey);
            error_banner_->hide();
            break;
        }
        default:
            // Reasserting, disconnecting and unknown values: the display stays.
            return;
    }
    // The bandwidth line follows the detail flag (a redraw follows every change).
    bandwidth_label_->setText(bandwidthText());
}

void HomeView::setBandwidth(float megabits) {
    bandwidth_ = megabits;
    bandwidth_known_ = true;
    // The figure is written at once even when the detail flag is off; the next status change or
    // user update goes back to bandwidthText. A value of 12.345 shows as 12.3, with one decimal.
    bandwidth_label_->setText(QStringLiteral("%1  %2Mbps")
                                  .arg(localizedString(kBandwidthKey))
                                  .arg(double(megabits), 0, 'f', 1));
}

QString HomeView::bandwidthText() const {
    // There are three forms: the key alone when detail is off, the key with dashes before any
    // setBandwidth, and otherwise the figure to one decimal.
    if (!display_detail_)
        return localizedString(kBandwidthKey);
    // Before the first configuration arrives no limit is known: no "0.0Mbps".
    if (!bandwidth_known_)
        return QStringLiteral("%1  --").arg(localizedString(kBandwidthKey));
    return QStringLiteral("%1  %2Mbps")
        .arg(localizedString(kBandwidthKey))
        .arg(double(bandwidth_), 0, 'f', 1);
}

void HomeView::setUserInfoModel(const UserInfoModel& model) {
    // The model is kept so retranslate can rebuild the line and setUpView can pass the name to a
    // settings dialog made later.
    user_info_ = model;
    const QString line = localizedString(kLabelledValueKey)
                             .arg(localizedString(QStringLiteral("账号")), model.userName);
    // A long account name is shortened in the middle; the whole name is the tip.
    account_label_->setText(
        account_label_->fontMetrics().elidedText(line, Qt::ElideMiddle, account_label_->width()));
    account_label_->setToolTip(model.userName);
    // Only a settings dialog that already exists is updated here.
    if (set_up_)
        set_up_->setUp_account_view()->setUserName(model.userName);
    bandwidth_label_->setText(bandwidthText());
}

void HomeView::setLinkButtonKey(const QString& key) {
    link_button_key_ = key;
    // The key is kept, not the translated text, so retranslate can translate it again.
    link_button_->setDefaultTitle(localizedString(key));
}

void HomeView::setWifiImage(const QString& name, bool withDisabled) {
    // The disabled picture is empty unless the caller asks for it.
    title_bar_->wifiBtn()->setButtonImageForNormal(name, name, name,
                                                   withDisabled ? name : QString());
}

void HomeView::rotation() {
    // The ring's frame is 317,134 at 90 by 90, so its centre is 317 + 45 = 362, 134 + 45 = 179.
    ring_->rotateAbout(kRingCentre);
}

void HomeView::stopAllAnimations() {
    ring_->stopAllAnimations();
}

// --- connected-time clock ------------------------------------------------------

void HomeView::startTimer() {
    // Any running timer is stopped first, so only one ever ticks; the label shows 00:00:00 until
    // the first tick a second later.
    stopTimer();
    time_text_ = QStringLiteral("00:00:00");
    time_label_->setText(
        QStringLiteral("%1 %2").arg(localizedString(kConnectedForKey), time_text_));
    start_time_ = clock_();
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &HomeView::updateTime);
    timer_->start();
}

void HomeView::updateTime() {
    // Elapsed time is measured from start_time_, not counted in ticks, so a late tick loses no
    // time: 3725999 ms gives 3725 s, shown as 01:02:05.
    const qint64 elapsedMs = start_time_.msecsTo(clock_());
    // A clock set back reads as no time passed.
    const qint64 seconds = std::max<qint64>(0, elapsedMs / 1000);
    // Hours do not wrap, so a full day reads 24:00:00.
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    time_text_ =
        QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(hours),
                          static_cast<long long>(minutes), static_cast<long long>(seconds % 60));
    time_label_->setText(
        QStringLiteral("%1 %2").arg(localizedString(kConnectedForKey), time_text_));
}

void HomeView::stopTimer() {
    if (!timer_)
        return;
    timer_->stop();
    // The timer is deleted now instead of being left to the view, and the pointer is cleared so a
    // second call returns early.
    delete timer_.data();
    timer_ = nullptr;
}

// --- panels ---------------------------------------------------------------------

void HomeView::setLink_error_Btn_value(const QString& key) {
    // Kept as a key so retranslate can translate the banner text again.
    error_key_ = key;
    error_button_->setDefaultTitle(localizedString(key));
}

void HomeView::setCurrentTipBox(qint32 which) {
    // Values outside 0 to 2 change nothing; otherwise exactly one tip is shown.
    if (which < 0 || which > 2)
        return;
    logout_tip_->setVisible(which == 0);
    helper_tip_->setVisible(which == 1);
    directory_tip_->setVisible(which == 2);
    const TipBoxView* shown = which == 0 ? logout_tip_ : which == 1 ? helper_tip_ : directory_tip_;
    // The key handler's close button follows the tip that is shown.
    tip_keys_->setCloseButton(shown->closeButton());
}

void HomeView::showQualityPlaceholders() {
    // No figure, no warning: a limit passed while connected is not kept red.
    for (QLabel* value : {in_rtt_, out_loss_, out_rtt_, in_loss_}) {
        value->setText(QStringLiteral("--"));
        home_style::setTextColor(value, style::kLabelGray);
    }
}

void HomeView::layoutQualityPanel() {
    struct Row {
        int y;
        QLabel* title;
        QLabel* value;
    };
    // The rows run out-RTT and in-RTT at y 30 and 50, then out-loss and in-loss at y 80 and 100.
    for (const Row& row :
         {Row{30, out_rtt_title_, out_rtt_}, Row{50, in_rtt_title_, in_rtt_},
          Row{80, out_loss_title_, out_loss_}, Row{100, in_loss_title_, in_loss_}}) {
        // Each title is sized to its measured text and its value starts just after it: a title 60
        // wide gets frame x 20 with width 70, and its value goes at x 85.
        const int w = static_cast<int>(
            std::ceil(getLabelWidthFromString(row.title->text(), row.title->font())));
        row.title->setGeometry(20, row.y, w + 10, 20);
        row.value->setGeometry(25 + w, row.y, 176, 20);
    }
}

void HomeView::setVPNNoticefactonModel(const std::optional<ConfigExtraModel>& model) {
    // The model is ignored unless connected (status 3), and in that case it is not even stored;
    // retranslate passes the stored model back in.
    if (connect_status_ != 3)
        return;
    quality_ = model;
    // With no model, the figures come from a default-constructed quality model.
    const VPNQualitModel quality = model ? model->quality() : VPNQualitModel{};
    in_rtt_->setText(QString::asprintf("%0.2f ms", double(quality.InBandRtt)));
    out_rtt_->setText(QString::asprintf("%0.2f ms", double(quality.OutBandRtt)));
    in_loss_->setText(QStringLiteral("%1 %").arg(quality.InBandLoss));
    out_loss_->setText(QStringLiteral("%1 %").arg(quality.OutBandLoss));
    // All four labels go back to grey first, so only the figures past their limits end up red.
    for (QLabel* value : {in_rtt_, out_rtt_, in_loss_, out_loss_})
        home_style::setTextColor(value, style::kLabelGray);

    QString image;
    // The quality picture depends on in-band loss alone: 0 is good, below 25 is level 2, exactly
    // 100 is the error picture, and anything else (30, say) is level 1.
    if (quality.InBandLoss == 0) {
        image = QStringLiteral("wifi_btn_Good");
    } else if (quality.InBandLoss < 25) {
        image = QStringLiteral("wifi_btn_level2");
    } else if (quality.InBandLoss == 100) {
        image = QStringLiteral("wifi_bnt_error");
    } else {
        image = QStringLiteral("wifi_btn_level1");
    }
    setWifiImage(image, false);

    // Red marks any loss above 0 and any round trip above 100 ms.
    if (quality.InBandLoss > 0)
        home_style::setTextColor(in_loss_, home_style::kSystemRed);
    if (quality.InBandRtt > 100.0f)
        home_style::setTextColor(in_rtt_, home_style::kSystemRed);
    if (quality.OutBandRtt > 100.0f)
        home_style::setTextColor(out_rtt_, home_style::kSystemRed);
    if (quality.OutBandLoss > 0)
        home_style::setTextColor(out_loss_, home_style::kSystemRed);
}

// --- dialog hosts ------------------------------------------------------------------

void HomeView::enableKeyboardIn(QWidget* dialog) {
    // findChildren searches all descendants, so buttons nested inside the dialog's panels are
    // included; only buttons that exist at this moment are added.
    for (BaseButton* button : dialog->findChildren<BaseButton*>()) keyboard_->add(button);
    for (BaseStateButton* button : dialog->findChildren<BaseStateButton*>()) keyboard_->add(button);
}

SetUpView* HomeView::setUpView() {
    // The settings dialog is made once, given the stored user name, and its buttons are registered
    // for the keyboard.
    if (!set_up_) {
        set_up_ = new SetUpView(this);
        set_up_->setUp_account_view()->setUserName(user_info_.userName);
        enableKeyboardIn(set_up_);
    }
    return set_up_;
}

HalpView* HomeView::halpView() {
    if (!halp_) {
        // The help dialog is made once, and its buttons are registered for the keyboard.
        halp_ = new HalpView(this);
        enableKeyboardIn(halp_);
    }
    return halp_;
}

CheckInfoMessageView* HomeView::checkInfoMessageView() {
    // A dim overlay over the whole window, hidden until shown.
    if (!check_info_message_) {
        check_info_message_ = new CheckInfoMessageView(this);
        check_info_message_->setGeometry(0, 0, kWidth, kHeight);
        check_info_message_->setLayerBackgroundColor(style::kOverlayDim);
        check_info_message_->hide();
    }
    return check_info_message_;
}

namespace {
// The small popups: a 1-point dimmed border with rounded corners.
template <typename Popup>
Popup* makePopup(QWidget* host, const QRect& frame) {
    auto* popup = new Popup(host);
    popup->setGeometry(frame);
    popup->setLayerBorder(1, style::kPopupBorder);
    popup->setLayerCornerRadius(4);
    popup->hide();
    return popup;
}
}  // namespace

VersionsTipsView* HomeView::versionsTipsView() {
    if (!versions_tips_)
        versions_tips_ = makePopup<VersionsTipsView>(halpView(), {230, 175, 260, 166});
    return versions_tips_;
}

PushLoginView* HomeView::pushLoginView() {
    // Hosted by the main view itself, at the same size as the version popup.
    if (!push_login_)
        push_login_ = makePopup<PushLoginView>(this, {230, 137, 260, 166});
    return push_login_;
}

namespace {
// An account dialog: full size over its host, dimmed, hidden.
template <typename Dialog>
Dialog* makeAccountDialog(QWidget* host) {
    auto* dialog = new Dialog(host);
    dialog->setGeometry(0, 0, HomeView::kWidth, HomeView::kHeight);
    dialog->setLayerBackgroundColor(style::kOverlayDim);
    dialog->hide();
    return dialog;
}
}  // namespace

CheckInfoView* HomeView::checkInfoView() {
    if (!check_info_)
        check_info_ = makeAccountDialog<CheckInfoView>(setUpView());
    return check_info_;
}

ChangePasswordView* HomeView::changePasswordView() {
    if (!change_password_)
        change_password_ = makeAccountDialog<ChangePasswordView>(setUpView());
    return change_password_;
}

CheckPhoneNumberView* HomeView::checkPhoneNumberView() {
    if (!check_phone_)
        check_phone_ = makeAccountDialog<CheckPhoneNumberView>(setUpView());
    return check_phone_;
}

RetrievePasswordInfoView* HomeView::retrievePasswordInfoView() {
    if (!retrieve_password_)
        retrieve_password_ = makeAccountDialog<RetrievePasswordInfoView>(this);
    return retrieve_password_;
}

// --- texts -----------------------------------------------------------------------

void HomeView::retranslate() {
    // Each text is rebuilt from its stored key, so the language can change at any time.
    error_button_->setDefaultTitle(localizedString(error_key_));
    error_log_cancel_->setDefaultTitle(localizedString(QStringLiteral("关闭")));
    error_log_title_->setText(localizedString(QStringLiteral("错误日志")));
    sign_out_->setDefaultTitle(localizedString(QStringLiteral("退出登录")));
    in_loss_title_->setText(localizedString(QStringLiteral("InBandLoss")));
    out_loss_title_->setText(localizedString(QStringLiteral("OutBandLoss")));
    out_rtt_title_->setText(localizedString(QStringLiteral("OutBandRtt")));
    in_rtt_title_->setText(localizedString(QStringLiteral("InBandRtt")));
    link_button_->setDefaultTitle(localizedString(link_button_key_));
    // Laid out after the titles are set, because their widths are measured from the text.
    layoutQualityPanel();
    // Refreshes the figures only while connected, since the setter checks that itself.
    setVPNNoticefactonModel(quality_);
    // Rebuilds the account line and, through it, the bandwidth line.
    setUserInfoModel(user_info_);
    // The clock line is rebuilt from the last time text, so it does not wait for the next tick.
    time_label_->setText(
        QStringLiteral("%1 %2").arg(localizedString(kConnectedForKey), time_text_));
}

}  // namespace mirel::client
