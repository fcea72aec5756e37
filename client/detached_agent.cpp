/*
 * Implements AgentApi without a core. Each operation that returns a reply returns the same JSON
 * error built by notLinked, and AppLog writes its line to Qt's info log.
 */
#include "client/detached_agent.h"

#include <QDebug>

#include "mirel/agent/api_response.h"

namespace mirel::client {

namespace {
// Serialises an apiResponse with code::UnknownBug and a fixed message. It is built anew on each
// call.
std::string notLinked() {
    apiResponse answer;
    answer.Code = code::UnknownBug;
    answer.Message = "agent core not linked";
    return answer.toJson();
}
}  // namespace

std::string DetachedAgent::SetTimeout(double) { return notLinked(); }
std::string DetachedAgent::SetStoreDir(const std::string&, bool, std::int64_t) { return notLinked(); }
std::string DetachedAgent::SetConfigFilePath(const std::string&, const std::string&) { return notLinked(); }

// The reply is delivered synchronously, on the caller's thread, before AsyncLogin returns true.
// With no login callback registered nothing could answer, so it returns false.
bool DetachedAgent::AsyncLogin(const std::string&, const std::string&, const std::string&) {
    if (!login_) return false;
    login_->HandleLogin(notLinked());
    return true;
}

std::string DetachedAgent::Logout() { return notLinked(); }

void DetachedAgent::AppLog(int level, const std::string& message) {
    qInfo().noquote() << "app.log" << level << QString::fromStdString(message);
}

void DetachedAgent::RegisterLoginCallback(LoginCallback* callback) { login_ = callback; }
// This class never produces notifications, so the receiver is not kept.
void DetachedAgent::RegisterNotificationCallback(NotificationCallback*) {}

}  // namespace mirel::client
