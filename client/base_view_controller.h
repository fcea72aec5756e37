#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "client/agent_api.h"
#include "client/app_logger.h"

namespace mirel::client {

class AgentCallbackRelay;
class BundleNew;
class PreferenceModel;

// Base of the content controllers of the login and main windows. It owns one view,
// made on the first read of view() (loadView, then viewDidLoad), tracks the
// language the view was last drawn in and redraws the view in the stored language
// before the view appears again after a switch made elsewhere. Also the default
// receiver of the agent's results, which only logs.
//
// Owned by its window controller; owns its view (which sits in the window). Main
// thread only; the agent's results reach it through AgentCallbackRelay, which
// queues them to the main thread and drops them once the controller is gone.
class BaseViewController : public QObject {
    Q_OBJECT
  public:
    // What every content controller uses; each must outlive the controller.
    struct Uses {
        // The agent's calls and the app.log lines of this window.
        AgentApi& agent;
        // Where the agent's results are queued to the main thread.
        AgentCallbackRelay& relay;
        // The stored language (and the other settings of the derived controllers).
        PreferenceModel& preferences;
        // The program's localisation lookup, switched to the stored language.
        BundleNew& bundle;
    };

    explicit BaseViewController(const Uses& uses, QObject* parent = nullptr);
    ~BaseViewController() override;

    // The controller's view, loaded on first read.
    QWidget* view();
    bool isViewLoaded() const { return !view_.isNull(); }

    // The language code the view tree was last drawn in.
    const QString& Languages() const { return languages_; }
    // Whether Languages differs from the stored language (logged).
    bool isLanguagesChange();
    // Re-applies every text of the view tree in the stored language and redraws it.
    void changceLanguagesReview();
    // Sends `view` and all its descendants a language change and a redraw.
    static void changceReview(QWidget* view);

    // Agent results, on the main thread. The defaults only log.
    virtual void handleLogin(const QString& json);
    virtual void handleNotification(const QString& json);
    virtual void handleLoadVPNConfig(const QString& json);
    virtual void handleLogout(const QString& json);
    virtual void handleModifyPassword(const QString& json);
    virtual void handleStartVPN(const QString& json);
    virtual void handleStopVPN(const QString& json);

  protected:
    // Makes the view (parentless; the controller owns it). Default: a plain widget.
    virtual QWidget* loadView();
    // After loadView: records the stored language and applies it to the program.
    virtual void viewDidLoad();
    // Each time the view is about to be shown.
    virtual void viewWillAppear();
    // Right after the view has been shown (next turn of the event loop).
    virtual void viewDidAppear();

    // Sends the agent's login results / notifications to this controller from now on.
    void registerForLoginResults();
    void registerForNotifications();
    // Sends every kind of the agent's results to this controller from now on.
    void registerForAllResults();

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Replies carry the link token and credentials: console lines show them
    // with the core's secret members masked.
    static QString masked(const QString& json);

    // A sign-in answered 153 ("already online"): the agent is itself signed in
    // and refuses every sign-in until that session ends, so it is ended here
    // (Logout). True when it ended; false, with the agent's answer on the
    // console, when nobody is signed in here (157: the controller sent the
    // 153) or a tunnel keeps the session (160).
    bool endAgentSessionForSignIn();

    AgentApi& agent_;
    AgentCallbackRelay& relay_;
    PreferenceModel& preferences_;
    BundleNew& bundle_;
    const AppLogger log_;

  private:
    QPointer<QWidget> view_;
    QString languages_;
};

}  // namespace mirel::client
