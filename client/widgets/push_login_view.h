#pragma once

#include "client/widgets/versions_tips_view.h"

namespace mirel::client {

// Localisation keys of the alert after an administrator signed the account out.
inline constexpr const char* kSignedOutAlertKey = "warning";
inline constexpr const char* kSignedOutAlertTextKey = "AccountDisabled";

// The compact question popup. Status 0: the connection to the server was lost
// (one confirm button that signs out to the login window); 1: quit the program?
// (confirm quits, cancel and close hide the popup); 2: an administrator signed
// the account out (one confirm button, on to the login window). It acts by
// itself through its signals, which the application connects.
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
    // The user took note of the administrator's sign-out.
    void signedOutAcknowledged();

  private:
    // A notice: title, description and one confirm button, no close button.
    void showNotice(const QString& titleKey, const QString& descriptionKey);
    void onSecondary();
    int type_ = 0;
};

}  // namespace mirel::client
