/*
 * Tests three libcurl helpers. parseHeadLine splits one received head line into either a status,
 * for a line that opens a reply, or a header name and value. CappedBody's write callback keeps
 * reply bytes up to its cap and returns zero once the cap would be passed, which ends the
 * transfer. appendLine builds a HeaderList whose curl_slist items keep the order they were added
 * in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/curl_support.h"

namespace mirel::http {
namespace {

// Empty expected strings mean the field stays empty, as for "HTTP/1.1\r\n", which still starts a
// reply but has no status.
struct HeadCase {
    const char* line;
    bool startsReply;
    const char* status;
    const char* name;
    const char* value;
};

TEST(CurlSupport, HeadLinesSplitIntoStatusOrNameAndValue) {
    const std::vector<HeadCase> cases = {
        {"HTTP/1.1 200 OK\r\n", true, "200 OK", "", ""},
        {"HTTP/1.1 100 Continue\r\n", true, "100 Continue", "", ""},
        {"HTTP/2 204\r\n", true, "204", "", ""},
        {"HTTP/1.1\r\n", true, "", "", ""},
        {"Content-Type: text/plain\r\n", false, "", "Content-Type", "text/plain"},
        {"Location:  http://h:8080/a?b=c  \r\n", false, "", "Location", "http://h:8080/a?b=c"},
        {"X-Empty:\r\n", false, "", "X-Empty", ""},
        {":no-name\r\n", false, "", "", ""},
        {"\r\n", false, "", "", ""},
        {"garbage without colon\r\n", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = c.line;
        const HeadLine line = parseHeadLine(text.data(), text.size());
        EXPECT_EQ(line.startsReply, c.startsReply);
        EXPECT_EQ(line.status, c.status);
        EXPECT_EQ(line.name, c.name);
        EXPECT_EQ(line.value, c.value);
    }
}

// Five bytes plus three reach the cap of 8 exactly and still fit. The ninth byte is refused whole
// and sets tooLarge, and the kept bytes stay at eight.
TEST(CurlSupport, ReplyBodyKeptUpToItsCapAndEndedBeyond) {
    CappedBody body;
    body.cap = 8;
    char five[] = "abcde";
    EXPECT_EQ(CappedBody::write(five, 1, 5, &body), 5u);
    char three[] = "fgh";
    EXPECT_EQ(CappedBody::write(three, 1, 3, &body), 3u);  // exactly the cap
    EXPECT_FALSE(body.tooLarge);
    char one[] = "i";
    EXPECT_EQ(CappedBody::write(one, 1, 1, &body), 0u);  // ends the transfer
    EXPECT_TRUE(body.tooLarge);
    EXPECT_EQ(body.bytes, "abcdefgh");
}

TEST(CurlSupport, HeaderListKeepsLinesInOrder) {
    HeaderList list;
    appendLine(list, "A: 1");
    appendLine(list, "B: 2");
    std::vector<std::string> lines;
    for (const curl_slist* item = list.get(); item; item = item->next)
        lines.emplace_back(item->data);
    EXPECT_EQ(lines, (std::vector<std::string>{"A: 1", "B: 2"}));
}

}  // namespace
}  // namespace mirel::http
