// Frame format, payload encodings, link token and the masking of link secrets.
#include <gtest/gtest.h>

#include <climits>

#include "mirel/base/logger.h"
#include "mirel/ipc/link_token.h"
#include "mirel/model/api_response.h"
#include "mirel/model/ipc_frame.h"
#include "mirel/model/tunnel_info.h"

namespace mirel {
namespace {

// Collects every complete frame the reader holds. It stops at the first result other than Frame,
// so a partial frame stays buffered for a later append, and a TooLarge result also ends the loop.
std::vector<ipcFrame> drain(ipcFrameReader& reader) {
    std::vector<ipcFrame> frames;
    ipcFrame frame;
    while (reader.next(frame) == ipcFrameReader::Result::Frame) frames.push_back(frame);
    return frames;
}

TEST(IpcFrame, HeartbeatIsTheDocumentedTenBytes) {
    const std::string frame = encodeIpcFrame(ipcTypeHeartbeat, kHeartbeatPayload);
    // Four length bytes, one type byte and the five payload bytes make 4 + 1 + 5 = 10. The length
    // field counts only the payload.
    EXPECT_EQ(frame, std::string("\x00\x00\x00\x05\x05Hello", 10));
}

TEST(IpcFrame, LengthIsBigEndianAndExcludesTheHeader) {
    // A length of 0x010203 (66051) has three distinct low bytes, so a wrong byte order would show
    // in the header.
    const std::string payload(0x010203, 'x');
    const std::string frame = encodeIpcFrame(ipcTypeTunnelInfo, payload);
    ASSERT_EQ(frame.size(), payload.size() + kIpcHeaderSize);
    EXPECT_EQ(frame.substr(0, 5), std::string("\x00\x01\x02\x03\x00", 5));
}

TEST(IpcFrameReader, FrameSplitOverManyReadsIsReassembled) {
    const std::string stream = encodeIpcFrame(ipcTypeOuterEvent, "OuterEvent(StartVPNSuccess)") +
                               encodeIpcFrame(ipcTypeHeartbeat, "");
    // The 1 MiB cap is far above these small frames, so only reassembly is tested here.
    ipcFrameReader reader(1 << 20);
    std::vector<ipcFrame> frames;
    // Feeding one byte at a time and draining after each one makes every split point occur,
    // including splits inside the five-byte header.
    for (char c : stream) {
        reader.append(&c, 1);
        auto more = drain(reader);
        frames.insert(frames.end(), more.begin(), more.end());
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, ipcTypeOuterEvent);
    EXPECT_EQ(frames[0].payload, "OuterEvent(StartVPNSuccess)");
    EXPECT_EQ(frames[1].type, ipcTypeHeartbeat);
    EXPECT_EQ(frames[1].payload, "");
    // The empty-payload heartbeat must be consumed completely, leaving nothing buffered.
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(IpcFrameReader, CoalescedFramesAreAllHandledInOrderAndAPartialOneWaits) {
    std::string stream;
    for (int i = 0; i < 50; ++i)
        stream += encodeIpcFrame(ipcTypeFailedServer, "10.0.0." + std::to_string(i));
    const std::string last = encodeIpcFrame(ipcTypeFailedServer, "10.9.9.9");
    // Seven bytes are the full five-byte header plus two payload bytes. The reader then knows the
    // length but lacks the rest of the payload.
    stream += last.substr(0, 7);
    ipcFrameReader reader(1 << 20);
    reader.append(stream.data(), stream.size());
    auto frames = drain(reader);
    ASSERT_EQ(frames.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(frames[i].payload, "10.0.0." + std::to_string(i));
    // The incomplete tail is kept for the next append rather than dropped.
    EXPECT_EQ(reader.buffered(), 7u);
    reader.append(last.data() + 7, last.size() - 7);
    frames = drain(reader);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, "10.9.9.9");
}

TEST(IpcFrameReader, PayloadAboveTheCapEndsTheStreamAtTheHeader) {
    ipcFrameReader reader(1024);
    // A payload exactly at the cap of 1024 is accepted, so the limit is inclusive.
    const std::string allowed = encodeIpcFrame(ipcTypeTunnelInfo, std::string(1024, 'a'));
    reader.append(allowed.data(), allowed.size());
    ipcFrame frame;
    EXPECT_EQ(reader.next(frame), ipcFrameReader::Result::Frame);
    // Only the header of the oversize frame has arrived: that is enough to refuse it.
    const std::string header =
        encodeIpcFrame(ipcTypeTunnelInfo, std::string(1025, 'a')).substr(0, 5);
    reader.append(header.data(), header.size());
    EXPECT_EQ(reader.next(frame), ipcFrameReader::Result::TooLarge);
    const std::string good = encodeIpcFrame(ipcTypeHeartbeat, "Hello");
    reader.append(good.data(), good.size());
    // The refusal sticks: a valid frame appended after TooLarge is not parsed.
    EXPECT_EQ(reader.next(frame), ipcFrameReader::Result::TooLarge);
}

TEST(IpcFrameReader, MaximalLengthFieldDoesNotOverflow) {
    ipcFrameReader reader(std::size_t{1} << 20);
    // The length field holds 0xFFFFFFFF. Adding the header size to it in 32-bit arithmetic would
    // wrap to a small number, and the reader must still answer TooLarge.
    const std::string header("\xff\xff\xff\xff\x01", 5);
    reader.append(header.data(), header.size());
    ipcFrame frame;
    EXPECT_EQ(reader.next(frame), ipcFrameReader::Result::TooLarge);
}

TEST(IpcPayload, ProcessStatusIsFourByteTwosComplement) {
    struct Case {
        std::int32_t status;
        std::string bytes;
    };
    // The status is big-endian two's complement: -1 is all ones, and INT32_MIN is only the top bit
    // set.
    const Case cases[] = {
        {-1, std::string("\xff\xff\xff\xff", 4)},
        {20, std::string("\x00\x00\x00\x14", 4)},
        {21, std::string("\x00\x00\x00\x15", 4)},
        {INT32_MIN, std::string("\x80\x00\x00\x00", 4)},
        {INT32_MAX, std::string("\x7f\xff\xff\xff", 4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeProcessStatus(c.status), c.bytes) << c.status;
        EXPECT_EQ(decodeProcessStatus(c.bytes), c.status) << c.status;
    }
}

TEST(IpcPayload, ShortStatusGivesZeroAndExtraBytesAreIgnored) {
    // Fewer than four bytes decode to 0, so a zero status cannot be told apart from a truncated
    // one.
    EXPECT_EQ(decodeProcessStatus(""), 0);
    EXPECT_EQ(decodeProcessStatus(std::string("\xff\xff", 2)), 0);
    EXPECT_EQ(decodeProcessStatus(std::string("\xff\xff\xff", 3)), 0);
    // Only the first four bytes are read: 0x00000014 gives 20.
    EXPECT_EQ(decodeProcessStatus(std::string("\x00\x00\x00\x14\xff\xff", 6)), 20);
}

TEST(IpcPayload, OnlyTheTwoHelperEventsAreAccepted) {
    EXPECT_TRUE(isHelperOuterEvent("OuterEvent(StartVPNSuccess)"));
    EXPECT_TRUE(isHelperOuterEvent("OuterEvent(StopVPNSuccess)"));
    // Matching is exact, so a trailing space or a change of case is enough to reject the event.
    for (const char* other : {"OuterEvent(LogoutSuccess)", "OuterEvent(TryLogout)",
                              "OuterEvent(StartVPNSuccess) ", "outerevent(startvpnsuccess)", ""})
        EXPECT_FALSE(isHelperOuterEvent(other)) << other;
}

TEST(IpcPayload, PrintableExcerptCutsAndHidesControlBytes) {
    EXPECT_EQ(printableExcerpt("abc"), "abc");
    // Both the newline and the NUL byte become '?'.
    EXPECT_EQ(printableExcerpt(std::string("a\nb\0c", 5)), "a?b?c");
    // The second argument cuts the text to four characters, and "..." is then appended.
    EXPECT_EQ(printableExcerpt(std::string(100, 'x'), 4), "xxxx...");
}

TEST(LinkToken, FreshTokensAreLongRandomHex) {
    const std::string a = newLinkToken();
    const std::string b = newLinkToken();
    ASSERT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two consecutive tokens must differ.
    EXPECT_NE(a, b);
}

TEST(LinkToken, MatchingNeedsTheWholeTokenAndNeverAnEmptyOne) {
    const std::string token = newLinkToken();
    EXPECT_TRUE(linkTokenMatches(token, token));
    // A prefix of the token fails, and so does an extension of it, so the whole token must match.
    EXPECT_FALSE(linkTokenMatches(token, token.substr(0, 63)));
    EXPECT_FALSE(linkTokenMatches(token, token + "0"));
    EXPECT_FALSE(linkTokenMatches(token, std::string(64, '0')));
    // Two empty strings do not match, so an unset token never admits anyone.
    EXPECT_FALSE(linkTokenMatches("", ""));
}

// Lines that the link logs carry tunnel parameters and the token; the logger
// must hide the secrets whatever the JSON layout.
TEST(LinkSecrets, TunnelKeysChallengeKeyAndLinkTokenAreMaskedInLogLines) {
    tunnelInfo info;
    info.ServerIp = "198.51.100.7";
    info.ZantivpnKey = "challenge-secret";
    // Only entry 3 is set, so masking has to reach key entries at any position.
    info.TunnelKeys[3] = "data-key-secret";
    const std::string compact =
        hideSecretField("(Extension): Update tunnel info -- " + info.toJson());
    EXPECT_EQ(compact.find("challenge-secret"), std::string::npos);
    EXPECT_EQ(compact.find("data-key-secret"), std::string::npos);
    // The server address survives, which shows that masking is selective rather than blanking the
    // whole line.
    EXPECT_NE(compact.find("198.51.100.7"), std::string::npos);

    apiExtraInfo extra;
    extra.LocalPort = 27428;
    extra.LinkToken = "feedfacefeedface";
    // The reply JSON carries both the port and the token; only the token may vanish.
    const std::string reply = hideSecretField(generateApiResponseByCodeWithExtraInfo(200, extra));
    EXPECT_EQ(reply.find("feedfacefeedface"), std::string::npos);
    EXPECT_NE(reply.find("27428"), std::string::npos);
}

}  // namespace
}  // namespace mirel

namespace {
// The link's log lines go to standard output, so a failing case shows what the
// link did (ctest --output-on-failure).
class coreLogEnvironment : public ::testing::Environment {
  public:
    // Debug level is set once before any test runs.
    void SetUp() override { mirel::initLogger(mirel::LogDebug); }
};
// Google Test takes ownership of the environment. The pointer is kept only so that registration
// happens during static initialisation.
[[maybe_unused]] auto* const kCoreLog = ::testing::AddGlobalTestEnvironment(new coreLogEnvironment);
}  // namespace
