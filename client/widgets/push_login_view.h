#pragma once

#include "client/widgets/versions_tips_view.h"

namespace mirel::client {

// The compact question popup. Status 0: the connection to the server was lost
// (one confirm button that signs out to the login window); 1: quit the program?
// (confirm quits, cancel and close hide the popup). It acts by itself through
// its signals, which the application connects.
class PushLoginView : public VersionsTipsView {
    Q_OBJECT
  public:
    explicit PushLoginView(QWidget* parent = nullptr);

    void setTipsTypeStatus(int status);
    // Status 1: a line under the question says that quitting ends the tunnel
    // connection (while one is up or coming up); status 1 starts without it.
    void setQuitEndsConnection(bool ends);
    int tipsTypeStatus() const { return type_; }

    void closeView();
    void goLoginView();
    void goingTocloseApp();

  signals:
    // The user chose to sign out and return to the login window.
    void logoutRequested();
    // The user confirmed quitting the program.
    void quitRequested();

  private:
    void onSecondary();
    int type_ = 0;
};

}  // namespace mirel::client
