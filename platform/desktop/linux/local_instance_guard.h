#pragma once

#include <sys/stat.h>
#include <QLocalServer>
#include <QTimer>
#include <functional>
#include <memory>

#include "mirel/base/unique_fd.h"
#include "platform/desktop/instance_guard.h"

namespace mirel::desktop {

// One copy per user: the running copy holds an exclusive lock on
// "<account home>/.local/state/<identifier>.lock", where the account home is
// the one the user database names for this process's user.
// Every start of the user finds it there, whatever its environment says (a
// start from su, ssh or cron has no $XDG_RUNTIME_DIR, or another one). The
// copy listens on a local socket in $XDG_RUNTIME_DIR when that is the user's
// and owner-only and the socket's name fits there, else beside the lock, and
// names the socket in the lock file. A later launch finds the lock taken,
// reads the name (waiting a few seconds for a copy still starting), connects,
// and sends "reopen" only to a listener that runs as the same user
// (SO_PEERCRED); the running copy acts only on requests from its own user. A
// copy it cannot reach (one on another machine that shares the home, one that
// could not listen) it reports as Unreachable. A lock file of another account,
// or a lock that a process of another account holds (/proc/locks), is no copy
// of this user's: Unavailable at once, the account named. Once it answers later starts,
// the running copy checks every few seconds that the file it holds locked is
// still the one at the lock's name, and takes the lock there again when
// someone removed it (or its folder); until then a start that gets the lock
// still asks a copy of this user that answers at its own socket's name to come
// forward, rather than take that name over. Names in the shared temporary
// folder or the abstract socket namespace are left alone: anyone could take
// them first.
class LocalInstanceGuard : public InstanceGuard {
  public:
    // `accountHome` empty: the account's own home (accountHome(), own_home.h).
    explicit LocalInstanceGuard(QString identifier, QString accountHome = {});
    ~LocalInstanceGuard() override;

    Claim claim() override;
    QString failure() const override { return failure_; }
    void answerLaterStarts() override;
    void setReopenHandler(std::function<void()> handler) override;

    // The folder of the lock, "<accountHome>/.local/state" (made owner-only
    // when missing); empty with `why` set when there is none or another
    // account may change it or a folder on its way from the home down
    // (whyOthersMayChange with `accountHome` as the home), and
    // then, in the latter case, that folder in `openToOthers` when given.
    static QString lockFolder(const QString& accountHome, QString& why,
                              QString* openToOthers = nullptr);
    // The lock folder when the last claim() was Unavailable because another
    // account may change it or a folder on its way; empty otherwise. The one
    // reason a user can mend without reading failure().
    QString lockFolderOpenToOthers() const { return openFolder_; }

  private:
    Claim unavailable(const QString& why);
    // Where this copy may listen, in the order it tries them (names too long
    // for a socket included).
    QStringList socketPaths() const;
    // Listens at the first of socketPaths() it can; logs when at none.
    void listenSomewhere();
    // Listens at `socketPath`, which a later launch asks through, and names it
    // in the lock file; false when it cannot listen there.
    bool listen(const QString& socketPath);
    // Writes the socket's name into the lock file.
    void nameSocket();
    // Takes the lock again when the file at its name is no longer the locked
    // one (removed, or its folder), and names the socket in it, listening
    // again when the socket went too; logs why when it cannot.
    void keepLock();

    QString identifier_;
    QString accountHome_;
    QString home_;  // the account home of the last claim()
    QString failure_;
    QString openFolder_;
    QString lockFolder_;
    QString lockPath_;
    UniqueFd lock_;
    std::unique_ptr<QLocalServer> server_;
    QString socketPath_;     // where server_ listens
    struct stat socket_ {};  // the socket file it made there
    std::unique_ptr<QTimer> keeper_;
    QString keepFailure_;  // logged once until it changes
    std::function<void()> onReopen_;
};

}  // namespace mirel::desktop
