#pragma once

#include "client/widgets/check_info_message_view.h"

namespace mirel::client {

// The compact 260 by 166 version popup, placed on the window without a dimmed
// layer. Status 0: a newer version exists (go / cancel); 1: already the latest
// (one orange confirm button). Setting any status shows the popup.
//
// Two buttons stand as in the main window's sign-out box and as this desktop
// orders them: cancel on the left, the confirming button on the right, where a
// lone button stands too.
class VersionsTipsView : public CheckInfoMessageView {
    Q_OBJECT
  public:
    explicit VersionsTipsView(QWidget* parent = nullptr);

    void setVersionStatus(int status);
    int versionStatus() const { return status_; }

  protected:
    // Lays the inherited controls out in the compact popup.
    void layoutCompact();
    void resizeEvent(QResizeEvent* event) override;
    void retranslate() override;

  private:
    // The description line is 18 high; a longer text takes a second line,
    // which still ends above the buttons.
    void fitDescription();
    // Places the buttons by which of them show.
    void placeButtons();

    int status_ = 0;
};

}  // namespace mirel::client
