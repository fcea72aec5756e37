/*
 * Builds the help dialog on the settings dialog's frame. Each tab button and page is made on first
 * request and kept in a member slot. The constructor calls the accessors in a set order so the
 * widgets stack in the order made, hides the problem tab and selects the feedback tab. tabPages
 * pairs each tab with its page for the base dialog, and retranslate lays out the tabs in feedback,
 * about, problem order.
 */
#include "client/views/halp_view.h"

namespace mirel::client {

namespace {
template <typename Page>
Page* makePage(Page*& slot, QWidget* parent) {
    // The page is made only once; later calls return the page already in the slot, placed at
    // 144,162, white and hidden.
    if (!slot) {
        slot = new Page(parent);
        slot->setGeometry(144, 162, 432, 254);
        slot->setLayerBackgroundColor(Qt::white);
        slot->hide();
    }
    return slot;
}
}  // namespace

HalpView::HalpView(QWidget* parent) : SetUpView(parent, SharedPanelOnly{}) {
    // Stacking follows the order of making, the last on top.
    Viewbg();
    halp_commonProblem_Btn()->hide();
    halp_feedback_Btn();
    halp_aboutGetway_Btn();
    close_Btn();
    halp_aboutGetway_view();
    halp_feedback_view();
    halp_commonProblem_view();
    halp_feedback_Btn()->setSelected(true);
    // Feedback is the first tab shown: its button is selected and the view index is set to its
    // tag.
    setViewIndex(kFeedbackTag);
    retranslate();
}

SwitchButton* HalpView::tab(SwitchButton*& slot, qint64 tag, const QString& key) {
    if (!slot) {
        slot = switch_Ato_Btn();
        slot->setBtnTag(tag);
        // The tab keeps its localization key in the titleKey property instead of a fixed title.
        slot->setProperty("titleKey", key);
    }
    return slot;
}

SwitchButton* HalpView::halp_commonProblem_Btn() {
    return tab(common_tab_, kCommonProblemTag, QStringLiteral("常见问题"));
}
SwitchButton* HalpView::halp_feedback_Btn() {
    return tab(feedback_tab_, kFeedbackTag, QStringLiteral("我要反馈"));
}
SwitchButton* HalpView::halp_aboutGetway_Btn() {
    return tab(about_tab_, kAboutTag, QStringLiteral("关于Mirel"));
}

CommonProblemView* HalpView::halp_commonProblem_view() {
    return makePage(common_page_, this);
}
FeedbackView* HalpView::halp_feedback_view() {
    return makePage(feedback_page_, this);
}
AboutGetway* HalpView::halp_aboutGetway_view() {
    return makePage(about_page_, this);
}

void HalpView::setFeedbackOffered(bool offered) {
    halp_feedback_Btn()->setVisible(offered);
    // Runs the tab layout again so it reflects the changed visibility.
    retranslate();
}

QList<std::pair<SwitchButton*, QWidget*>> HalpView::tabPages() {
    return {{halp_feedback_Btn(), halp_feedback_view()},
            {halp_aboutGetway_Btn(), halp_aboutGetway_view()},
            {halp_commonProblem_Btn(), halp_commonProblem_view()}};
}

void HalpView::retranslate() {
    layoutTabs({halp_feedback_Btn(), halp_aboutGetway_Btn(), halp_commonProblem_Btn()});
}

}  // namespace mirel::client
