// The main window's connection state alone: every (flags, event) pair that
// decides something, with the effect and the flags after it, and the two
// orders in which a broken controller connection brings the tunnel back.
#include <QtTest>

#include "client/models/connection_state.h"

using mirel::client::ConnectionState;
using Effect = ConnectionState::Effect;
using Flags = ConnectionState::Flags;

namespace {

// Names the ConnectionState calls that a table row can fire; fire() maps each one to its method.
enum class Event {
    UserDisconnected,
    TunnelFoundDown,
    LogoutRequested,
    ControllerConnectionBroken,
    LoginAgainSucceeded,
    AccessServerInvalid,
    SignedOutByAdministrator,
    TunnelDisconnected,
};

// One letter a flag, so a row reads as a line: L logout after the stop, A the
// signed-out alert, S reconnect after an invalid server, G logging in again,
// B reconnect after the broken connection, D login again done, M muted.
Flags flagsOf(const QString& letters) {
    // Letters outside this set are ignored, and the order of the letters does not matter.
    Flags f;
    f.logoutAfterStop = letters.contains('L');
    f.signedOutAlert = letters.contains('A');
    f.reconnectAfterServerInvalid = letters.contains('S');
    f.loginAgain = letters.contains('G');
    f.reconnectAfterConnectionBroken = letters.contains('B');
    f.loginAgainDone = letters.contains('D');
    f.observerMuted = letters.contains('M');
    return f;
}

QString lettersOf(const Flags& f) {
    // Letters are always written in the fixed order L A S G B D M, so each "after" column must
    // spell its flags in that order.
    QString s;
    s += f.logoutAfterStop ? "L" : "";
    s += f.signedOutAlert ? "A" : "";
    s += f.reconnectAfterServerInvalid ? "S" : "";
    s += f.loginAgain ? "G" : "";
    s += f.reconnectAfterConnectionBroken ? "B" : "";
    s += f.loginAgainDone ? "D" : "";
    s += f.observerMuted ? "M" : "";
    return s;
}

// `arg`: the event's one condition (stopping, tunnel down or tunnel up).
Effect fire(ConnectionState& state, Event event, bool arg) {
    switch (event) {
        // userDisconnected and tunnelFoundDown return nothing, so they count as Effect::None here.
        case Event::UserDisconnected:
            state.userDisconnected();
            return Effect::None;
        case Event::TunnelFoundDown:
            state.tunnelFoundDown(arg);
            return Effect::None;
        case Event::LogoutRequested:
            return state.logoutRequested(arg);
        case Event::ControllerConnectionBroken:
            return state.controllerConnectionBroken(arg);
        case Event::LoginAgainSucceeded:
            return state.loginAgainSucceeded(arg);
        case Event::AccessServerInvalid:
            return state.accessServerInvalid();
        case Event::SignedOutByAdministrator:
            return state.signedOutByAdministrator();
        case Event::TunnelDisconnected:
            return state.tunnelDisconnected();
    }
    // Reached only for a value outside the enum.
    return Effect::None;
}

}  // namespace

// Needed so that Event and Effect can serve as table columns read by QFETCH.
Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(Effect)

class ConnectionStateTest : public QObject {
    Q_OBJECT
  private slots:
    void transitions_data();
    void transitions();
    void brokenConnectionReconnectsInEitherOrder();
    void alertShowsOnce();
    void earlierRunRemovalMutesTheObserver();
};

void ConnectionStateTest::transitions_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("processStatus");
    QTest::addColumn<Event>("event");
    QTest::addColumn<bool>("arg");
    QTest::addColumn<Effect>("effect");
    QTest::addColumn<QString>("after");
    // A process status of kStoppedByUser marks the stop as asked for. Rows whose outcome does not
    // depend on the status use it.
    const int asked = ConnectionState::kStoppedByUser;
    using E = Event;

    // The Disconnected status: the first reason that applies decides.
    QTest::newRow("down: a waiting logout goes first")
        << "LSGBD" << 20 << E::TunnelDisconnected << false << Effect::LogOut << "LSGBD";
    QTest::newRow("down: logging in again drops the server wish")
        << "SGB" << 20 << E::TunnelDisconnected << false << Effect::None << "GB";
    QTest::newRow("down: login done reconnects, server wish stays")
        << "SBD" << 20 << E::TunnelDisconnected << false << Effect::ConnectAfterLoginAgain << "S";
    QTest::newRow("down: broken but login not done yet")
        << "SB" << 20 << E::TunnelDisconnected << false << Effect::ConnectAfterServerInvalid << "B";
    QTest::newRow("down: login done without a broken connection")
        << "D" << 20 << E::TunnelDisconnected << false << Effect::ReportStop << "D";
    // With no flags set, status 57 and kStartRequested both report the stop, while kStoppedByUser
    // does not.
    QTest::newRow("down: unasked stop is reported")
        << "" << 57 << E::TunnelDisconnected << false << Effect::ReportStop << "";
    QTest::newRow("down: a start that never reported is reported")
        << "" << ConnectionState::kStartRequested << E::TunnelDisconnected << false
        << Effect::ReportStop << "";
    QTest::newRow("down: a stop asked for is no failure")
        << "" << asked << E::TunnelDisconnected << false << Effect::None << "";

    // The user.
    QTest::newRow("disconnect clears every reconnect wish")
        << "LASGBD" << asked << E::UserDisconnected << false << Effect::None << "LAG";
    QTest::newRow("found down: no status follows, the server wish goes")
        << "S" << asked << E::TunnelFoundDown << false << Effect::None << "";
    QTest::newRow("found stopping: its status follows, the wish stays")
        << "S" << asked << E::TunnelFoundDown << true << Effect::None << "S";
    // Logging out clears G and B in both rows. With the tunnel up, L is set so the sign-out waits
    // for the stop. With it down, L is cleared because the sign-out happens at once, and A stays.
    QTest::newRow("logout with the tunnel up waits for the stop")
        << "GB" << asked << E::LogoutRequested << false << Effect::StopTunnel << "L";
    QTest::newRow("logout with the tunnel down signs out now")
        << "LAGB" << asked << E::LogoutRequested << true << Effect::LogOut << "A";

    // The agent.
    QTest::newRow("broken with the tunnel up takes it down")
        << "D" << asked << E::ControllerConnectionBroken << true << Effect::Disconnect << "GB";
    QTest::newRow("broken with the tunnel down only logs in again")
        << "" << asked << E::ControllerConnectionBroken << false << Effect::None << "G";
    QTest::newRow("login again, tunnel down: connect now")
        << "GB" << asked << E::LoginAgainSucceeded << true << Effect::Connect << "";
    // When the tunnel has not yet reported down, B stays and D is set, so the later Disconnected
    // status does the reconnect.
    QTest::newRow("login again, tunnel still up: wait for its status")
        << "GB" << asked << E::LoginAgainSucceeded << false << Effect::None << "BD";
    QTest::newRow("login again without a tunnel to bring back")
        << "G" << asked << E::LoginAgainSucceeded << true << Effect::None << "";
    QTest::newRow("invalid access server: down, then again")
        << "" << asked << E::AccessServerInvalid << false << Effect::Disconnect << "S";
    QTest::newRow("administrator sign-out: log out with the alert")
        << "" << asked << E::SignedOutByAdministrator << false << Effect::LogOut << "A";
}

void ConnectionStateTest::transitions() {
    QFETCH(QString, before);
    QFETCH(int, processStatus);
    QFETCH(Event, event);
    QFETCH(bool, arg);
    QFETCH(Effect, effect);
    QFETCH(QString, after);
    ConnectionState state(flagsOf(before), processStatus);
    QCOMPARE(fire(state, event, arg), effect);
    QCOMPARE(lettersOf(state.flags()), after);
    // No event changes the process status, so each row checks that it comes through untouched.
    QCOMPARE(state.processStatus(), processStatus);
}

void ConnectionStateTest::brokenConnectionReconnectsInEitherOrder() {
    // The tunnel's status first, then the login.
    ConnectionState first;
    first.startRequested();
    // Both orders start from a requested start and a broken connection with the tunnel up, which
    // leaves G and B set.
    QCOMPARE(first.controllerConnectionBroken(true), Effect::Disconnect);
    // In this order the Disconnected status finds G set and does nothing, leaving the reconnect to
    // the login.
    QCOMPARE(first.tunnelDisconnected(), Effect::None);
    QCOMPARE(first.loginAgainSucceeded(true), Effect::Connect);
    QCOMPARE(lettersOf(first.flags()), QString());

    // The login first, then the tunnel's status.
    ConnectionState second;
    second.startRequested();
    QCOMPARE(second.controllerConnectionBroken(true), Effect::Disconnect);
    // In this order the login finds the tunnel still up and leaves B and D for the status to act
    // on.
    QCOMPARE(second.loginAgainSucceeded(false), Effect::None);
    QCOMPARE(second.tunnelDisconnected(), Effect::ConnectAfterLoginAgain);
    QCOMPARE(lettersOf(second.flags()), QString());
    // The next unasked stop is a failure again.
    QCOMPARE(second.tunnelDisconnected(), Effect::ReportStop);
}

void ConnectionStateTest::alertShowsOnce() {
    ConnectionState state;
    QVERIFY(!state.takeSignedOutAlert());
    QCOMPARE(state.signedOutByAdministrator(), Effect::LogOut);
    // The alert is handed out once after an administrator sign-out, and taking it clears it.
    QVERIFY(state.takeSignedOutAlert());
    QVERIFY(!state.takeSignedOutAlert());
}

void ConnectionStateTest::earlierRunRemovalMutesTheObserver() {
    ConnectionState state;
    // Starting the removal of an earlier run sets M, and its end clears it.
    state.earlierRunRemovalStarted();
    QVERIFY(state.flags().observerMuted);
    state.earlierRunRemovalEnded();
    QVERIFY(!state.flags().observerMuted);
}

// QTEST_APPLESS_MAIN creates no application object, since ConnectionState needs no event loop.
QTEST_APPLESS_MAIN(ConnectionStateTest)
#include "test_connection_state.moc"
