// Record schema: wire bytes of the documented examples, the required-field
// check, and an independent decode with `protoc --decode`.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "lumo/log.pb.h"
#include "lumo/record_codec.h"
#include "mirel/shipping/lumo_client.h"

namespace {

// Two uppercase hex digits per byte, separated by single spaces.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A failed encoding is recorded as a test failure, and whatever out then holds is returned.
std::string encode(const google::protobuf::MessageLite& m) {
    std::string out, error;
    EXPECT_TRUE(lumo::encodeMessage(m, out, error)) << error;
    return out;
}

// Each tag byte is the field number shifted left by three plus the wire type: 0x0A is field 1
// length-delimited and 0x08 is field 1 varint.
TEST(LogSchema, EncodesTheDocumentedExamples) {
    lumo::LogContent content;
    content.set_key("a");
    content.set_value("b");
    EXPECT_EQ(hex(encode(content)), "0A 01 61 12 01 62");

    lumo::Log log;
    log.set_time(1);
    *log.add_contents() = content;
    EXPECT_EQ(hex(encode(log)), "08 01 12 06 0A 01 61 12 01 62");

    lumo::LogGroup group;
    *group.add_logs() = log;
    group.set_topic("t");
    EXPECT_EQ(hex(encode(group)), "0A 0A 08 01 12 06 0A 01 61 12 01 62 1A 01 74");

    lumo::LogGroup empty;
    EXPECT_EQ(empty.ByteSizeLong(), 0u);
    EXPECT_EQ(encode(empty), "");

    lumo::LogContent blank;
    blank.set_key("");
    blank.set_value("");
    EXPECT_EQ(hex(encode(blank)), "0A 00 12 00");

    lumo::Log edge;
    edge.set_time(0);
    EXPECT_EQ(hex(encode(edge)), "08 00");
    edge.set_time(4294967295u);
    // 4294967295 takes five bytes as a varint, seven bits per byte.
    EXPECT_EQ(hex(encode(edge)), "08 FF FF FF FF 0F");

    lumo::LumoLogPackage package;
    package.set_data("");
    package.set_uncompress_size(-1);
    const std::string bytes = encode(package);
    // A negative int64 is sign-extended to 64 bits, so -1 takes the full ten varint bytes and
    // still parses back to -1.
    EXPECT_EQ(hex(bytes), "0A 00 10 FF FF FF FF FF FF FF FF FF 01");
    lumo::LumoLogPackage back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_EQ(back.uncompress_size(), -1);
}

TEST(LogSchema, UnsetRequiredFieldFailsTheEncoding) {
    lumo::LogContent content;
    content.set_key("k");
    std::string out = "stale", error;
    // When a required field is unset, the encoding fails, clears any earlier content of out and
    // names the missing field in the error.
    EXPECT_FALSE(lumo::encodeMessage(content, out, error));
    EXPECT_TRUE(out.empty());
    EXPECT_NE(error.find("Value"), std::string::npos) << error;
    // The key alone counts three bytes: tag, length and 'k'.
    EXPECT_EQ(content.ByteSizeLong(), 3u);  // the size still counts the key

    lumo::LogGroup group;
    lumo::Log* log = group.add_logs();
    log->set_time(5);
    log->add_contents()->set_value("v");
    // A missing required field is also found in a content nested inside a log inside the group.
    EXPECT_FALSE(lumo::encodeMessage(group, out, error));
    EXPECT_NE(error.find("Key"), std::string::npos) << error;
}

TEST(LogSchema, UnknownFieldsSurviveARoundTrip) {
    // The trailing field is not declared in LogContent; the parsed message keeps it and writes it
    // back unchanged.
    const std::string input("\x0A\x01\x61\x12\x01\x62\x18\x05", 8);
    lumo::LogContent content;
    ASSERT_TRUE(content.ParseFromString(input));
    EXPECT_EQ(content.key(), "a");
    EXPECT_EQ(content.value(), "b");
    EXPECT_EQ(encode(content), input);
}

// Runs protoc --decode over `bytes`; the text form it prints.
std::string protocDecode(const std::string& type, const std::string& bytes) {
    char path[] = "/tmp/lumo_group_XXXXXX";
    // mkstemp replaces the XXXXXX with a unique suffix and opens the file; path then holds the
    // real name.
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    // LUMO_PROTOC and LUMO_PROTO_DIR are macros supplied by the build, giving the protoc binary
    // and the directory that holds log.proto.
    const std::string command = std::string(LUMO_PROTOC) + " --decode=" + type + " -I " +
                                LUMO_PROTO_DIR + " log.proto < " + path;
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // pclose returns 0 only if protoc exited successfully.
        EXPECT_EQ(pclose(p), 0) << command;
    }
    unlink(path);
    return out;
}

TEST(LogSchema, ProtocDecodesAQualityRecordToTheSameFields) {
    const lumo::LogGroup group = mirel::buildLogGroup(
        {{"sn", "dev-1"}, {"inBandRtt", "12.5"}, {"username", "\xE5\xBC\xA0\xE4\xB8\x89"}},
        "tunnelQuality", 1700000000u);
    const std::string decoded = protocDecode("lumo.LogGroup", encode(group));
    // The contents come out ordered by key, not in the order given, and protoc prints each
    // non-ASCII byte as an octal escape.
    EXPECT_EQ(decoded,
              "Logs {\n"
              "  Time: 1700000000\n"
              "  Contents {\n    Key: \"inBandRtt\"\n    Value: \"12.5\"\n  }\n"
              "  Contents {\n    Key: \"sn\"\n    Value: \"dev-1\"\n  }\n"
              "  Contents {\n    Key: \"username\"\n"
              "    Value: \"\\345\\274\\240\\344\\270\\211\"\n  }\n"
              "}\n"
              "Topic: \"tunnelQuality\"\n");
}

}  // namespace
