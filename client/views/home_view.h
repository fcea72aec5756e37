#pragma once

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

#include "client/models/reply_models.h"
#include "client/models/user_info_model.h"
#include "client/views/change_password_view.h"
#include "client/views/check_info_view.h"
#include "client/views/check_phone_number_view.h"
#include "client/views/dialog_keys.h"
#include "client/views/halp_view.h"
#include "client/views/home_title_bar_view.h"
#include "client/views/image_view.h"
#include "client/views/keyboard_access.h"
#include "client/views/re_login_loading_view.h"
#include "client/views/retrieve_password_info_view.h"
#include "client/views/set_up_view.h"
#include "client/views/tip_box_view.h"
#include "client/widgets/base_button.h"
#include "client/widgets/base_state_button.h"
#include "client/widgets/base_view.h"
#include "client/widgets/check_info_message_view.h"
#include "client/widgets/push_login_view.h"
#include "client/widgets/versions_tips_view.h"

namespace mirel::client {

// The tips of the helper tip box: the helper lacks its network rights (the box's
// first tip), this user may not run it until joining its group, or has joined
// and waits for a new desktop login. An installed program's helper is mended by
// its administrator; the directory tip tells a missing helper the same two ways.
inline const QString kHelperLacksRightsKey = QStringLiteral("系统应用声明");
inline const QString kInstalledHelperLacksRightsKey = QStringLiteral("已安装程序权限声明");
inline const QString kHelperNotPermittedKey = QStringLiteral("用户组声明");
inline const QString kHelperAwaitsNewLoginKey = QStringLiteral("用户组待生效声明");
inline const QString kHelperMissingKey = QStringLiteral("目录声明");
inline const QString kInstalledHelperMissingKey = QStringLiteral("已安装程序目录声明");

// Content of the main window, 720 by 480: the title bar (top 40), the background
// with the connection ring and the round connect button, the connect button,
// the bandwidth and connected-time lines, and the panels the title bar and the
// controller open over them: tunnel-quality panel, account menu, error banner,
// error-log panel, tip-box container, re-login overlay and the dialog hosts.
//
// It holds no connection logic: the controller connects the controls and pushes
// state in through the setters (setConnectStatus, setBandwidth, setUserInfoModel,
// setVPNNoticefactonModel, setCurrentTipBox, setLink_error_Btn_value). Panels
// are built hidden; the controller shows and hides them. Every text is a
// localisation key, re-applied on a language switch. Main thread only.
class HomeView : public BaseView {
    Q_OBJECT
  public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 480;
    // Now, for the connected-time clock; tests replace it.
    using Clock = std::function<QDateTime()>;

    explicit HomeView(QWidget* parent = nullptr);
    ~HomeView() override;

    // --- state -------------------------------------------------------------
    // Connection status in the system VPN numbering (0 no configuration,
    // 1 disconnected, 2 connecting, 3 connected, 4 reasserting, 5 disconnecting).
    // A repeated value changes nothing; 4, 5 and unknown values are only stored.
    void setConnectStatus(qint64 status);
    qint64 connectStatus() const { return connect_status_; }
    // Bandwidth limit in Mbit/s; shows "<label>  2.0Mbps" at once.
    void setBandwidth(float megabits);
    float bandwidth() const { return bandwidth_; }
    // Whether the bandwidth line shows the number (statuses 2 and 3).
    bool isDisplayDetail() const { return display_detail_; }
    // The signed-in account: fills the account menu and the bandwidth line.
    void setUserInfoModel(const UserInfoModel& model);
    const UserInfoModel& userInfoModel() const { return user_info_; }
    // A quality reply while connected (status 3; ignored otherwise): fills the
    // quality panel, picks the quality button's picture and marks figures past
    // their limits red. No model reads as zeros.
    void setVPNNoticefactonModel(const std::optional<ConfigExtraModel>& model);
    const std::optional<ConfigExtraModel>& VPNNoticefactonModel() const { return quality_; }
    // Localisation key of the error banner's text.
    void setLink_error_Btn_value(const QString& key);
    const QString& link_error_Btn_value() const { return error_key_; }
    // 0 shows the logout confirmation, 1 the helper tip, 2 the folder tip in the
    // tip-box container, hiding the other two; other values change nothing.
    void setCurrentTipBox(qint32 which);

    // --- ring and clock ----------------------------------------------------
    void rotation();
    void stopAllAnimations();
    void startTimer();
    void updateTime();
    void stopTimer();
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // The running clock's timer, or none.
    QTimer* nsTime() const { return timer_; }
    const QDateTime& startTime() const { return start_time_; }

    // --- factories ---------------------------------------------------------
    // A new hidden, dimmed full-size overlay (it takes the clicks landing on it).
    BaseView* createDarkBackgroundView();
    // A new grey button, kept as the last one made.
    BaseButton* cancel_Ato_Btn();

    // --- connection area ---------------------------------------------------
    ImageView* homeView_bg() const { return bg_; }
    HomeTitleBarView* titleBarView() const { return title_bar_; }
    ImageView* link_ringView() const { return ring_; }
    BaseStateButton* link_do_Btn() const { return do_button_; }
    BaseButton* link_Btn() const { return link_button_; }
    QLabel* link_bandwidth_Label() const { return bandwidth_label_; }
    QLabel* link_time_Label() const { return time_label_; }

    // --- error banner and error-log panel ------------------------------------
    BaseView* link_error_Btn_bgView() const { return error_banner_; }
    BaseButton* link_error_Btn() const { return error_button_; }
    BaseView* link_errorlog_View() const { return error_log_; }
    BaseView* link_errorlog_label_view() const { return error_log_card_; }
    QLabel* link_errorlog_label() const { return error_log_label_; }
    QLabel* link_errorlog_Title() const { return error_log_title_; }
    BaseStateButton* link_close_Btn() const { return error_log_close_; }
    BaseButton* link_cancel_Btn() const { return error_log_cancel_; }

    // --- account menu ------------------------------------------------------
    BaseView* account_label_View() const { return account_menu_; }
    ImageView* account_label_bgview() const { return account_menu_bg_; }
    QLabel* account_label() const { return account_label_; }
    BaseButton* account_signOut_Btn() const { return sign_out_; }
    BaseStateButton* account_personalAvatar_Btn() const { return menu_avatar_; }

    // --- tip boxes ---------------------------------------------------------
    BaseView* accont_signOut_view() const { return tip_container_; }
    TipBoxView* logoutTipBoxView() const { return logout_tip_; }
    TipBoxView* systemExtensionTipBoxView() const { return helper_tip_; }
    TipBoxView* directoryTipBoxView() const { return directory_tip_; }

    // --- tunnel-quality panel ------------------------------------------------
    BaseView* wifiInfoView() const { return quality_panel_; }
    ImageView* wifiInfoBgView() const { return quality_bg_; }
    QLabel* inBandwidthSpeed() const { return in_rtt_; }
    QLabel* outBandwidthSpeed() const { return out_rtt_; }
    QLabel* outBandwidthLost() const { return out_loss_; }
    QLabel* inBandwidthLost() const { return in_loss_; }
    QLabel* inBandwidthSpeedTitle() const { return in_rtt_title_; }
    QLabel* outBandwidthSpeedTitle() const { return out_rtt_title_; }
    QLabel* outBandwidthLostTitle() const { return out_loss_title_; }
    QLabel* inBandwidthLostTitle() const { return in_loss_title_; }

    // --- overlays and dialog hosts ---------------------------------------------
    ReLoginLoadingView* reLoginLoadingView() const { return re_login_; }
    // Keys of the re-login overlay: its buttons in tab order, Escape.
    DialogKeys* reLoginKeys() const { return re_login_keys_; }
    // Tab, Space and Return on the view's controls.
    KeyboardAccess* keyboardAccess() const { return keyboard_; }
    // Dialogs are made on first use, hidden, above everything made before them.
    SetUpView* setUpView();
    HalpView* halpView();
    CheckInfoMessageView* checkInfoMessageView();
    VersionsTipsView* versionsTipsView();
    PushLoginView* pushLoginView();
    // The account dialogs: the identity check, the password change and the
    // phone verification inside the settings dialog, the retrieval in the view.
    CheckInfoView* checkInfoView();
    ChangePasswordView* changePasswordView();
    CheckPhoneNumberView* checkPhoneNumberView();
    RetrievePasswordInfoView* retrievePasswordInfoView();

  protected:
    void retranslate() override;

  private:
    void buildConnectionArea();
    void buildErrorPanels();
    void buildAccountMenu();
    void buildTipBoxes();
    void buildQualityPanel();
    void enableKeyboard();
    // Places the quality panel's titles by their current widths, values beside them.
    void layoutQualityPanel();
    void showQualityPlaceholders();
    void setWifiImage(const QString& name, bool withDisabled);
    void setLinkButtonKey(const QString& key);
    QString bandwidthText() const;
    // Lets the keyboard reach the drawn controls of a dialog.
    void enableKeyboardIn(QWidget* dialog);

    qint64 connect_status_ = 0;
    float bandwidth_ = 0;
    bool bandwidth_known_ = false;
    bool display_detail_ = false;
    UserInfoModel user_info_;
    std::optional<ConfigExtraModel> quality_;
    QString error_key_;
    QString link_button_key_;
    QString time_text_ = QStringLiteral("00:00:00");
    Clock clock_;
    QPointer<QTimer> timer_;
    QDateTime start_time_;

    ImageView* bg_ = nullptr;
    HomeTitleBarView* title_bar_ = nullptr;
    ImageView* ring_ = nullptr;
    BaseStateButton* do_button_ = nullptr;
    BaseButton* link_button_ = nullptr;
    QLabel* bandwidth_label_ = nullptr;
    QLabel* time_label_ = nullptr;

    BaseView* error_banner_ = nullptr;
    BaseButton* error_button_ = nullptr;
    BaseView* error_log_ = nullptr;
    BaseView* error_log_card_ = nullptr;
    QLabel* error_log_label_ = nullptr;
    QLabel* error_log_title_ = nullptr;
    BaseStateButton* error_log_close_ = nullptr;
    BaseButton* error_log_cancel_ = nullptr;

    BaseView* account_menu_ = nullptr;
    ImageView* account_menu_bg_ = nullptr;
    QLabel* account_label_ = nullptr;
    BaseButton* sign_out_ = nullptr;
    BaseStateButton* menu_avatar_ = nullptr;

    BaseView* tip_container_ = nullptr;
    TipBoxView* logout_tip_ = nullptr;
    TipBoxView* helper_tip_ = nullptr;
    TipBoxView* directory_tip_ = nullptr;

    BaseView* quality_panel_ = nullptr;
    ImageView* quality_bg_ = nullptr;
    QLabel* in_rtt_ = nullptr;
    QLabel* out_rtt_ = nullptr;
    QLabel* out_loss_ = nullptr;
    QLabel* in_loss_ = nullptr;
    QLabel* in_rtt_title_ = nullptr;
    QLabel* out_rtt_title_ = nullptr;
    QLabel* out_loss_title_ = nullptr;
    QLabel* in_loss_title_ = nullptr;

    ReLoginLoadingView* re_login_ = nullptr;
    SetUpView* set_up_ = nullptr;
    HalpView* halp_ = nullptr;
    CheckInfoMessageView* check_info_message_ = nullptr;
    VersionsTipsView* versions_tips_ = nullptr;
    PushLoginView* push_login_ = nullptr;
    CheckInfoView* check_info_ = nullptr;
    ChangePasswordView* change_password_ = nullptr;
    CheckPhoneNumberView* check_phone_ = nullptr;
    RetrievePasswordInfoView* retrieve_password_ = nullptr;
    BaseButton* last_cancel_button_ = nullptr;
    KeyboardAccess* keyboard_ = nullptr;
    // Keys of the tip-box container; Escape closes the tip shown.
    DialogKeys* tip_keys_ = nullptr;
    DialogKeys* re_login_keys_ = nullptr;
};

}  // namespace mirel::client
