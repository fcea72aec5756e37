// The notification pump: one text at a time to the callback of the moment.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "ipc_test_support.h"
#include "mirel/agent/notification_pump.h"
#include "mirel/model/api_response.h"
#include "tests/support/log_capture.h"

namespace mirel {
namespace {

using namespace mirel::testing;

// A callback slot the test can fill, empty and hold up.
class testSlot : public notificationSlot {
  public:
    bool deliverNotification(const std::string& text) override {
        std::unique_lock lock(mutex_);
        if (!registered_)
            return false;
        received_.push_back(text);
        entered_.notify_all();
        released_.wait(lock, [&] { return !blocking_; });
        return true;
    }
    void setRegistered(bool on) {
        std::lock_guard lock(mutex_);
        registered_ = on;
    }
    void setBlocking(bool on) {
        std::lock_guard lock(mutex_);
        blocking_ = on;
        released_.notify_all();
    }
    bool waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        return entered_.wait_for(lock, 5s, [&] { return received_.size() >= count; });
    }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable entered_, released_;
    bool registered_ = false;
    bool blocking_ = false;
    std::vector<std::string> received_;
};

TEST(NotificationPump, TextsWithoutACallbackAreDroppedNotKept) {
    notificationQueue channel(10);
    testSlot slot;
    notificationPump pump(channel, slot);
    pump.start();
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(channel.push_for("early " + std::to_string(i), 5s));
    ASSERT_TRUE(eventually([&] { return channel.size() == 0; }));
    slot.setRegistered(true);
    channel.push("late");
    // One pump delivers in order and "late" was the last text: once it is
    // delivered, no early text can still come.
    ASSERT_TRUE(slot.waitForCalls(1));
    EXPECT_EQ(slot.received(), std::vector<std::string>{"late"});
}

TEST(NotificationPump, DeliversInOrderOneAtATime) {
    notificationQueue channel(10);
    testSlot slot;
    slot.setRegistered(true);
    notificationPump pump(channel, slot);
    pump.start();
    pump.start();  // a second start adds no second task
    std::vector<std::string> sent;
    for (int i = 0; i < 30; ++i) {
        sent.push_back("n" + std::to_string(i));
        channel.push(sent.back());
    }
    ASSERT_TRUE(slot.waitForCalls(sent.size()));
    EXPECT_EQ(slot.received(), sent);
}

// A pump whose callback holds the text "held" until the test lets it go.
class HeldPump : public ::testing::Test {
  protected:
    void SetUp() override {
        slot.setRegistered(true);
        slot.setBlocking(true);
        pump.start();
        ASSERT_TRUE(channel.push("held"));
        ASSERT_TRUE(slot.waitForCalls(1));
    }
    // A failed test must not leave the pump's task held at its end.
    void TearDown() override { slot.setBlocking(false); }

    notificationQueue channel{10};
    testSlot slot;
    notificationPump pump{channel, slot};
};

TEST_F(HeldPump, BlockedCallbackMakesTheEleventhProducerWait) {
    // Ten more fit in the queue behind the held one.
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(channel.try_push("queued " + std::to_string(i))) << i;
    auto eleventh = std::async(std::launch::async, [&] { return channel.push("eleventh"); });
    EXPECT_EQ(eleventh.wait_for(300ms), std::future_status::timeout);
    slot.setBlocking(false);
    ASSERT_EQ(eleventh.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(eleventh.get());
    ASSERT_TRUE(slot.waitForCalls(12));
    EXPECT_EQ(slot.received().back(), "eleventh");
}

// A Logout ends the sign-in session: none of its texts reaches the callback
// afterwards, neither those already queued nor those its tasks raise later.
TEST_F(HeldPump, TextsOfAnEndedSessionAreNeverDelivered) {
    const auto ended = channel.session();
    ASSERT_TRUE(channel.push("queued before the logout"));
    ASSERT_TRUE(channel.try_push(ended, "queued by a task before the logout"));

    auto logout = std::async(std::launch::async, [&] { channel.endSession(); });
    // The text being delivered was delivered before the logout: it waits for it.
    EXPECT_EQ(logout.wait_for(300ms), std::future_status::timeout);
    slot.setBlocking(false);
    ASSERT_EQ(logout.wait_for(5s), std::future_status::ready);

    EXPECT_FALSE(channel.try_push(ended, "raised by a task after the logout"));
    EXPECT_FALSE(channel.push_for(ended, "raised by a waiting task", 10ms));
    ASSERT_TRUE(channel.push("of the next session"));
    // Delivered in order: once it is, the texts before it were taken and dropped.
    ASSERT_TRUE(slot.waitForCalls(2));
    EXPECT_EQ(slot.received(), (std::vector<std::string>{"held", "of the next session"}));
}

// Notifications are indented replies: the callback gets each as it is, the log
// line that quotes it holds it on one line, whether delivered or dropped.
TEST(NotificationPump, TheLogQuotesEachTextOnOneLine) {
    LogCapture log;
    notificationQueue channel(10);
    testSlot slot;
    slot.setRegistered(true);
    const std::string text = generateApiResponseByCode(1);
    ASSERT_NE(text.find("\n    "), std::string::npos) << "an indented reply";
    // The first text's session ends before the pump takes it; the next one's does not.
    ASSERT_TRUE(channel.push(text));
    channel.endSession();
    ASSERT_TRUE(channel.push(text));
    {
        notificationPump pump(channel, slot);
        pump.start();
        ASSERT_TRUE(slot.waitForCalls(1));
    }
    EXPECT_EQ(slot.received(), std::vector<std::string>{text});
    const std::string oneLine = R"({"code": 1, "message": "The connection is broken"})";
    EXPECT_NE(log.find("INFO : ", "Notification: Send message -- " + oneLine), std::string::npos)
        << log.text();
    EXPECT_NE(
        log.find("INFO : ", "Notification: dropped, its session was logged out -- " + oneLine),
        std::string::npos)
        << log.text();
}

// A callback that logs out on the pump's own task must not wait for itself.
TEST(NotificationPump, ACallbackThatEndsTheSessionIsNotWaitedFor) {
    notificationQueue channel(10);
    class loggingOut : public notificationSlot {
      public:
        explicit loggingOut(notificationQueue& queue) : queue_(queue) {}
        bool deliverNotification(const std::string&) override {
            queue_.endSession();
            ended_ = true;
            return true;
        }
        std::atomic<bool> ended_{false};

      private:
        notificationQueue& queue_;
    } slot(channel);
    notificationPump pump(channel, slot);
    pump.start();
    ASSERT_TRUE(channel.push("log out now"));
    EXPECT_TRUE(eventually([&] { return slot.ended_.load(); }));
}

}  // namespace
}  // namespace mirel
