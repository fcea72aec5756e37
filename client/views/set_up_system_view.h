#pragma once

#include <QLabel>

#include "client/views/set_up_switch.h"
#include "client/widgets/base_button.h"
#include "client/widgets/base_view.h"
#include "client/widgets/international_number_btn.h"

namespace mirel::client {

// The system page of the settings dialog (432 by 254): the message-sound,
// desktop-notification and start-at-login switches and the language selector
// with its two options (hidden until the selector opens them). The page never
// reads or writes a setting; the controller sets the switch states and the
// current language and handles every click. Main thread only.
class SetUpsystemView : public BaseView {
    Q_OBJECT
  public:
    explicit SetUpsystemView(QWidget* parent = nullptr);

    // 1 Chinese, 0 English: the selector shows the language's name, the option
    // of that language is drawn white on the accent, the other in the accent on
    // white.
    void setCurrentLanguage(qint32 language);
    // Hides both options and points the selector's arrow down again; the
    // keyboard goes back to the selector when it was on an option.
    void closeOptions();
    qint32 currentLanguage() const { return current_language_; }

    SetUpSwitch* autoStarUpBtn() const { return auto_start_; }
    SetUpSwitch* soundTipsBtn() const { return sound_; }
    SetUpSwitch* deskTipsBtn() const { return desk_; }
    QLabel* label1() const { return label1_; }
    QLabel* label2() const { return label2_; }
    QLabel* label3() const { return label3_; }
    QLabel* label4() const { return label4_; }
    QLabel* label5() const { return label5_; }
    QLabel* label6() const { return label6_; }
    InternationalNumberBtn* languageBtn() const { return language_; }
    // "Chinese" and "English": the language an option chooses follows its title.
    BaseButton* enBtn() const { return en_; }
    BaseButton* zha_Btn() const { return zha_; }

    // A new switch (state 0).
    SetUpSwitch* getNewSwitchButton();

  protected:
    void retranslate() override;
    // A page shown again opens with the options closed.
    void showEvent(QShowEvent* event) override;

    // Up and Down open the options from the selector and move between them;
    // Escape closes them before it could close the dialog.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLabel* label(const QColor& color);
    BaseButton* option();

    qint32 current_language_ = 1;
    SetUpSwitch* auto_start_;
    SetUpSwitch* sound_;
    SetUpSwitch* desk_;
    QLabel* label6_;
    QLabel* label1_;
    QLabel* label2_;
    QLabel* label3_;
    QLabel* label4_;
    QLabel* label5_;
    InternationalNumberBtn* language_;
    BaseButton* en_;
    BaseButton* zha_;
};

}  // namespace mirel::client
