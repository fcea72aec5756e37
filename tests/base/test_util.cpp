#include "mirel/base/util.h"

#include <gtest/gtest.h>

#include <regex>

TEST(FormatBytes, Boundaries) {
    struct {
        std::int64_t n;
        const char* text;
    } cases[] = {{512, "512B"},
                 {1023, "1023B"},
                 {-5, "-5B"},
                 {1024, "1KB"},
                 {1536, "1.5KB"},
                 {2048, "2KB"},
                 {1025, "1.0009765625KB"},
                 {1048575, "1023.9990234375KB"},
                 {1048576, "1MB"},
                 {1572864, "1MB"},
                 {3145727, "2MB"}};
    for (const auto& c : cases) EXPECT_EQ(mirel::formatBytes(c.n), c.text) << c.n;
}

TEST(GenerateUUID, IsLowerCaseVersionOne) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto a = mirel::generateUUID();
    const auto b = mirel::generateUUID();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}

TEST(GenerateUrlFromKesto, NeedsExactlyOneSchemeSeparator) {
    EXPECT_EQ(mirel::generateUrlFromKesto("https://oss.example.test", "bkt", "pkg/v2.dmg"),
              "https://bkt.oss.example.test/pkg/v2.dmg");
    EXPECT_EQ(mirel::generateUrlFromKesto("oss.example.test", "b", "o"), "");
    EXPECT_EQ(mirel::generateUrlFromKesto("https://a//b", "b", "o"), "");
}

TEST(RemoveInvalidIp, KeepsAddressesInOrder) {
    const std::vector<std::string> in{"10.0.0.1", "::1",       "host.example", "",
                                      "10.0.0.1", "256.1.1.1", "01.2.3.4"};
    EXPECT_EQ(mirel::removeInvalidIp(in),
              (std::vector<std::string>{"10.0.0.1", "::1", "10.0.0.1"}));
    EXPECT_TRUE(mirel::removeInvalidIp({}).empty());
}

TEST(AppendDeduplicateElement, AddsOnlyNewItems) {
    std::vector<std::string> list{"a", "b"};
    EXPECT_EQ(mirel::appendDeduplicateElement(list, "a").size(), 2u);
    EXPECT_EQ(mirel::appendDeduplicateElement(list, "c"),
              (std::vector<std::string>{"a", "b", "c"}));
}
