/*
 * Tests fsmMachine, a state machine keyed by strings and built from rows, each row holding a
 * from-state with parallel lists of targets, actions and events. A matched event moves the machine
 * to its target and then runs the action through a delegate; an unmatched event goes to the
 * delegate's handleWrongTransition. The tests show that trigger returns the action's result, that
 * an action can trigger a nested event, and that each event is looked up against the state current
 * at that moment. They also show that concurrent triggers apply one after another and that
 * malformed tables throw invalid_argument at construction. fsmForwarder routes both callbacks to
 * member functions of an owner object.
 */
#include "mirel/model/fsm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mirel/base/logger.h"

using namespace mirel;

namespace {

// Records what it performs; an action may fire a follow-up event on the machine.
class RecordingDelegate : public fsmDelegate {
  public:
    // Set after the machine is built, because the machine needs the delegate first; the Chain
    // action triggers through it.
    fsmMachine* machine = nullptr;
    std::mutex mutex;
    std::vector<std::string> performed;
    std::vector<std::string> state_during_action;
    std::atomic<int> count{0};

    // Records, under the mutex, each action and the state seen while it runs. Chain re-enters the
    // machine with Next and returns that result; otherwise a first argument is returned as is, and
    // with no arguments a "did ... for ..." text.
    std::string handleEvent(const std::string&, const std::string& event, const std::string&,
                            const std::string& action, const fsmArgs& args) override {
        {
            std::lock_guard lock(mutex);
            performed.push_back(action);
            state_during_action.push_back(machine->state());
        }
        ++count;
        if (action == "InnerAction(Chain)")
            return machine->trigger("InnerEvent(Next)");
        if (!args.empty())
            return std::any_cast<std::string>(args[0]);
        return "did " + action + " for " + event;
    }
    // Writes the ignore line that the logging test searches for and returns "Ignore", which the
    // tests use to count refused events.
    std::string handleWrongTransition(const std::string& state, const std::string& event) override {
        logMessagef(LogError, "FSM: Ignore %s in state %s", event.c_str(), state.c_str());
        return "Ignore";
    }
};

// UnInit has three transitions: TryA to A by GoA, Stay to itself by DoNothing, and TryChain to B
// by Chain. A returns to UnInit on Failed, and B goes to A on Next.
std::vector<fsmTransition> table() {
    return {
        {"InnerState(UnInit)",
         {"InnerState(A)", "InnerState(UnInit)", "InnerState(B)"},
         {"InnerAction(GoA)", "CommonAction(DoNothing)", "InnerAction(Chain)"},
         {"InnerEvent(TryA)", "InnerEvent(Stay)", "InnerEvent(TryChain)"}},
        {"InnerState(A)", {"InnerState(UnInit)"}, {"InnerAction(Back)"}, {"InnerEvent(Failed)"}},
        {"InnerState(B)", {"InnerState(A)"}, {"InnerAction(FromB)"}, {"InnerEvent(Next)"}},
    };
}

}  // namespace

TEST(Fsm, MovesBeforeTheActionAndReturnsItsResult) {
    RecordingDelegate delegate;
    fsmMachine machine("InnerState(UnInit)", table(), delegate);
    delegate.machine = &machine;
    EXPECT_EQ(machine.trigger("InnerEvent(TryA)"), "did InnerAction(GoA) for InnerEvent(TryA)");
    EXPECT_EQ(machine.state(), "InnerState(A)");
    // The action already saw state A, so the move happens before the action runs.
    EXPECT_EQ(delegate.state_during_action.back(), "InnerState(A)");
    // The extra argument reaches the delegate, which returns it in place of its usual text.
    EXPECT_EQ(machine.trigger("InnerEvent(Failed)", {std::string("custom")}), "custom");
}

TEST(Fsm, UnknownEventLeavesStateAndRunsNoAction) {
    // The logger is set up so that the machine's log lines go to stdout, where the test captures
    // them.
    initLogger(3);
    RecordingDelegate delegate;
    fsmMachine machine("InnerState(UnInit)", table(), delegate);
    delegate.machine = &machine;
    testing::internal::CaptureStdout();
    EXPECT_EQ(machine.trigger("InnerEvent(Failed)"), "Ignore");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(machine.state(), "InnerState(UnInit)");
    EXPECT_TRUE(delegate.performed.empty());
    // The receipt line is logged before the event is found to have no row.
    EXPECT_NE(out.find("FSM: Receive InnerEvent(Failed) in InnerState(UnInit)"), std::string::npos);
    EXPECT_NE(out.find("FSM: Ignore InnerEvent(Failed) in state InnerState(UnInit)"),
              std::string::npos);
}

// Stay leads from UnInit back to UnInit, so no "State change" line appears, but the action still
// runs once.
TEST(Fsm, SelfTransitionLogsNoStateChangeButStillActs) {
    initLogger(3);
    RecordingDelegate delegate;
    fsmMachine machine("InnerState(UnInit)", table(), delegate);
    delegate.machine = &machine;
    testing::internal::CaptureStdout();
    machine.trigger("InnerEvent(Stay)");
    const std::string stay = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stay.find("State change"), std::string::npos);
    ASSERT_EQ(delegate.performed.size(), 1u);
    testing::internal::CaptureStdout();
    machine.trigger("InnerEvent(TryA)");
    const std::string move = testing::internal::GetCapturedStdout();
    EXPECT_NE(move.find("FSM: State change -- InnerState(UnInit) -> InnerState(A)"),
              std::string::npos);
}

// TryChain moves the machine to B, and Chain fires Next from inside its action. Next finds state
// B, moves the machine to A, and its result becomes the outer trigger's result.
TEST(Fsm, EventFiredInsideAnActionSeesTheTargetState) {
    RecordingDelegate delegate;
    fsmMachine machine("InnerState(UnInit)", table(), delegate);
    delegate.machine = &machine;
    EXPECT_EQ(machine.trigger("InnerEvent(TryChain)"),
              "did InnerAction(FromB) for InnerEvent(Next)");
    EXPECT_EQ(machine.state(), "InnerState(A)");
}

// The first Failed moves the machine from A to UnInit, where Failed has no row, so the second is
// refused and only one action runs.
TEST(Fsm, SecondIdenticalEventIsLookedUpAgainstTheNewState) {
    RecordingDelegate delegate;
    fsmMachine machine("InnerState(A)", table(), delegate);
    delegate.machine = &machine;
    machine.trigger("InnerEvent(Failed)");
    EXPECT_EQ(machine.trigger("InnerEvent(Failed)"), "Ignore");
    EXPECT_EQ(delegate.performed.size(), 1u);
}

TEST(Fsm, ConcurrentTriggersApplyOneAfterAnother) {
    RecordingDelegate delegate;
    fsmMachine machine("InnerState(UnInit)", table(), delegate);
    delegate.machine = &machine;
    // Of N simultaneous TryA events exactly one finds UnInit; the rest are ignored.
    std::vector<std::thread> threads;
    std::atomic<int> ignored{0};
    // Eight threads race to fire the same event at once.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (machine.trigger("InnerEvent(TryA)") == "Ignore")
                ++ignored;
        });
    for (auto& t : threads) t.join();
    // Exactly one action ran and the other seven triggers saw A, where TryA has no row.
    EXPECT_EQ(delegate.count, 1);
    EXPECT_EQ(ignored, 7);
    EXPECT_EQ(machine.state(), "InnerState(A)");
}

TEST(Fsm, MalformedTablesAreRefusedAtConstruction) {
    RecordingDelegate delegate;
    // The tables break one rule each: a target without an action, all lists empty, lists of
    // differing lengths, and a target spelled S#B instead of the Name(Value) form.
    const std::vector<std::vector<fsmTransition>> bad = {
        {{"S(A)", {"S(B)"}, {}, {"E(X)"}}},
        {{"S(A)", {}, {}, {}}},
        {{"S(A)", {"S(B)", "S(C)"}, {"A(1)"}, {"E(X)", "E(Y)"}}},
        {{"S(A)", {"S#B"}, {"A(1)"}, {"E(X)"}}},
    };
    for (const auto& rows : bad)
        EXPECT_THROW(fsmMachine("S(A)", rows, delegate), std::invalid_argument);
    try {
        fsmMachine("S(A)", bad[0], delegate);
    } catch (const std::invalid_argument& e) {
        // The unequal lists of the first bad table produce this exact message.
        EXPECT_STREQ(e.what(), "Event's number should equal to action's number and state's number");
    }
}

namespace {

// An owner of a machine as the agent and the controller link are: its own
// member functions perform the actions and answer refused events.
struct ForwardingOwner {
    // Collects one line per callback so the test can check their order and their arguments.
    std::vector<std::string> calls;
    std::string perform(const std::string& action, const fsmArgs& args) {
        calls.push_back(action + " with " + std::to_string(args.size()));
        return "performed " + action;
    }
    std::string refuse(const std::string& state, const std::string& event) {
        calls.push_back(event + " refused in " + state);
        return "refused";
    }
};

}  // namespace

// The first TryA runs perform with both arguments. The second finds state A, has no row there, and
// goes to refuse, whose answer the trigger returns.
TEST(Fsm, ForwarderHandsActionsAndRefusalsToItsOwner) {
    ForwardingOwner owner;
    fsmForwarder<ForwardingOwner> forwarder(owner, &ForwardingOwner::perform,
                                            &ForwardingOwner::refuse);
    fsmMachine machine("InnerState(UnInit)", table(), forwarder);

    EXPECT_EQ(machine.trigger("InnerEvent(TryA)", {std::string("x"), 2}),
              "performed InnerAction(GoA)");
    EXPECT_EQ(machine.trigger("InnerEvent(TryA)"), "refused");
    EXPECT_EQ(machine.state(), "InnerState(A)");
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"InnerAction(GoA) with 2",
                                                     "InnerEvent(TryA) refused in InnerState(A)"}));
}
