#pragma once

#include <QString>
#include <string>

namespace mirel::client {

// What the user signed in with, kept for the main window's login again after a
// broken controller connection: the one place the password lives in memory
// while signed in (it is never read back from a text field). The password's
// bytes are overwritten when it is replaced, wiped at logout and on destruction.
// Owned by the application delegate. Main thread only.
class SignInCredentials {
  public:
    SignInCredentials() = default;
    ~SignInCredentials() { wipe(); }
    SignInCredentials(const SignInCredentials&) = delete;
    SignInCredentials& operator=(const SignInCredentials&) = delete;

    void remember(const QString& account, const QString& password, const QString& instanceId);
    // The account's password changed; the old one's bytes are overwritten.
    void replacePassword(const QString& password);
    // Forgets all three; the password's bytes are overwritten first.
    void wipe();
    bool isEmpty() const { return account_.empty() && password_.empty(); }

    const std::string& account() const { return account_; }
    const std::string& password() const { return password_; }
    const std::string& instanceId() const { return instanceId_; }

  private:
    std::string account_;
    std::string password_;
    std::string instanceId_;
};

}  // namespace mirel::client
