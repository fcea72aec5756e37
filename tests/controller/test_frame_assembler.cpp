/*
 * Tests the control-message framing. encodeControlMessage builds a 12-byte header plus body,
 * controlHeader::decode reads the header back, and FrameAssembler buffers appended bytes and hands
 * out whole messages through next(). The cases cover byte-at-a-time input, several messages in one
 * append, a header waiting for its body, and a body above the size cap, which leaves the assembler
 * stuck in Oversized. A last test feeds odd bodies to handlePacket with debug logging on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirel/base/logger.h"
#include "mirel/controller/control_header.h"
#include "mirel/controller/frame_assembler.h"

namespace mirel {
namespace {

// Collects what next() yields now, stopping at the first status other than Message, so a partial
// frame or Oversized ends the loop.
std::vector<std::string> drain(FrameAssembler& f) {
    std::vector<std::string> out;
    std::string m;
    while (f.next(m) == FrameAssembler::Status::Message) out.push_back(m);
    return out;
}

TEST(ControlHeader, EncodesBigEndianWithZeroFlagsAndReserved) {
    const std::string m = encodeControlMessage(7, 0x01020304, "abc");
    // The length 15 is given explicitly because the literal holds NUL bytes: 12 header bytes plus
    // the 3-byte body.
    const std::string expected(
        "\x00\x00\x00\x03\x07\x00\x00\x00\x01\x02\x03\x04"
        "abc",
        15);
    EXPECT_EQ(m, expected);
    const auto h = controlHeader::decode(m);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->BodyLength, 3u);
    EXPECT_EQ(h->Command, 7);
    EXPECT_EQ(h->Sequence, 0x01020304u);
    // 11 bytes is one short of a header, so decode must fail.
    EXPECT_FALSE(controlHeader::decode(m.substr(0, 11)));
}

TEST(FrameAssembler, SingleBytesYieldTheMessageOnceWithItsLastByte) {
    FrameAssembler f(1 << 20);
    const std::string m = encodeControlMessage(8, 5, R"({"code": 200})");
    for (std::size_t i = 0; i < m.size(); ++i) {
        f.append(m.substr(i, 1));
        const auto got = drain(f);
        // Only the last byte completes the frame, so every earlier prefix must yield nothing.
        if (i + 1 < m.size())
            ASSERT_TRUE(got.empty()) << "after byte " << i;
        else
            ASSERT_EQ(got, std::vector<std::string>{m});
    }
    EXPECT_EQ(f.pending(), 0u);
}

TEST(FrameAssembler, CoalescedMessagesAndATrailingPartOne) {
    FrameAssembler f(1 << 20);
    const std::string a = encodeControlMessage(2, 1, "");
    const std::string b = encodeControlMessage(8, 2, "{}");
    const std::string c = encodeControlMessage(5, 3, std::string(3000, 'x'));
    f.append(a + b + c.substr(0, 20));
    EXPECT_EQ(drain(f), (std::vector<std::string>{a, b}));
    // The 20 buffered bytes of c are its 12-byte header plus 8 bytes of body.
    EXPECT_EQ(f.pending(), 20u);
    f.append(c.substr(20));
    EXPECT_EQ(drain(f), std::vector<std::string>{c});
}

TEST(FrameAssembler, HeaderAloneWaitsForItsBody) {
    FrameAssembler f(1 << 20);
    const std::string m = encodeControlMessage(4, 9, "body");
    f.append(m.substr(0, 12));
    EXPECT_TRUE(drain(f).empty());
    f.append(m.substr(12));
    EXPECT_EQ(drain(f), std::vector<std::string>{m});
}

TEST(FrameAssembler, BodyAboveTheCapBreaksTheStreamForGood) {
    // With a cap of 100, a body of exactly 100 passes and a body of 101 is refused.
    FrameAssembler f(100);
    const std::string ok = encodeControlMessage(8, 1, std::string(100, 'a'));
    controlHeader big;
    big.BodyLength = 101;
    big.Command = 8;
    f.append(ok + big.encode());
    std::string m;
    EXPECT_EQ(f.next(m), FrameAssembler::Status::Message);
    EXPECT_EQ(f.next(m), FrameAssembler::Status::Oversized);
    EXPECT_EQ(f.oversizedLength(), 101u);
    // A valid message appended after the refusal is still not delivered, because the status
    // sticks.
    f.append(ok);
    EXPECT_EQ(f.next(m), FrameAssembler::Status::Oversized);
}

}  // namespace
}  // namespace mirel

#include "mirel/controller/controller_dispatch.h"
#include "tests/controller/controller_test_support.h"

namespace mirel::test {
namespace {

TEST(Dispatch, OddBodiesAreLoggedAndDispatchedWithoutHarm) {
    initLogger(LogDebug);  // the log line is where odd bodies could hurt
    RecordingSink sink;
    // A NUL byte after valid-looking JSON (found by fuzzing), unbalanced
    // brackets, a lone closing bracket, and a too-short message.
    handlePacket(nullptr, sink, encodeControlMessage(8, 1, std::string("4\n\0]", 4)));
    handlePacket(nullptr, sink, encodeControlMessage(5, 2, "{]]]"));
    handlePacket(nullptr, sink, encodeControlMessage(4, 3, "]"));
    handlePacket(nullptr, sink, std::string("\0\0\0", 3));
    // The three framed messages give one event each, and the 3-byte packet, shorter than a header,
    // gives none.
    EXPECT_EQ(sink.eventsOf("response").size(), 1u);
    EXPECT_EQ(sink.eventsOf("request").size(), 1u);
    EXPECT_EQ(sink.eventsOf("bind").size(), 1u);
    EXPECT_EQ(sink.events().size(), 3u);
}

}  // namespace
}  // namespace mirel::test
