#pragma once

#include "client/views/halp_pages.h"
#include "client/views/set_up_view.h"

namespace mirel::client {

// The help dialog: the settings dialog's overlay, panel and close button with
// three tabs of its own, "常见问题" (tag 300, always hidden), "我要反馈" (tag 301,
// selected at first) and "关于Mirel" (tag 302), and their pages. The main view
// adds the version popup above them. Keyboard as in the settings dialog; while
// the version popup is up, the popup has the keys. Main thread only.
class HalpView : public SetUpView {
    Q_OBJECT
  public:
    static constexpr qint64 kCommonProblemTag = 300;
    static constexpr qint64 kFeedbackTag = 301;
    static constexpr qint64 kAboutTag = 302;

    explicit HalpView(QWidget* parent = nullptr);

    SwitchButton* halp_commonProblem_Btn();
    SwitchButton* halp_feedback_Btn();
    SwitchButton* halp_aboutGetway_Btn();
    CommonProblemView* halp_commonProblem_view();
    FeedbackView* halp_feedback_view();
    AboutGetway* halp_aboutGetway_view();
    // Without the help group's picture the feedback page has nothing to offer:
    // its tab goes and the tabs after it move up. The caller selects another tab.
    void setFeedbackOffered(bool offered);

  protected:
    QList<std::pair<SwitchButton*, QWidget*>> tabPages() override;
    void retranslate() override;

  private:
    SwitchButton* tab(SwitchButton*& slot, qint64 tag, const QString& key);

    SwitchButton* common_tab_ = nullptr;
    SwitchButton* feedback_tab_ = nullptr;
    SwitchButton* about_tab_ = nullptr;
    CommonProblemView* common_page_ = nullptr;
    FeedbackView* feedback_page_ = nullptr;
    AboutGetway* about_page_ = nullptr;
};

}  // namespace mirel::client
