#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "mirel/base/logger.h"

using mirel::hideSecretField;

// One table row; name becomes the test's suffix through the name generator at the end of the
// instantiation, so it must be a valid gtest name of letters, digits and underscores.
struct MaskCase {
    const char* name;
    const char* input;
    const char* expected;
};

// Fixture with no state; it only binds MaskCase as the parameter type for TEST_P.
class SecretMask : public testing::TestWithParam<MaskCase> {};

// The whole output is compared, so a case also fails on any change outside the masked value, such
// as a lost comma or a dropped member that follows.
TEST_P(SecretMask, MasksOnlySecretValues) {
    EXPECT_EQ(hideSecretField(GetParam().input), GetParam().expected);
}

// NumberValue turns 12345 into a quoted mask and keeps the following ,"x":1; TunnelKeysList
// replaces a whole array, escaped quote and bracket included, with one quoted mask. In the
// cut-short cases inside quoted JSON, a value with no closing quote is masked up to the outer
// string's closing quote and gets an escaped closing quote of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecretMask,
    testing::Values(
        MaskCase{"IndentedMemberKeepsComma", "    \"password\": \"hunter2\",",
                 "    \"password\": \"********\","},
        MaskCase{"CompactKeepsFollowingMembers", R"({"password":"p","userName":"ann","sn":"1"})",
                 R"({"password":"********","userName":"ann","sn":"1"})"},
        MaskCase{"SpacedCompact", R"({"password": "p", "userName": "ann"})",
                 R"({"password": "********", "userName": "ann"})"},
        MaskCase{
            "Nested",
            R"({"data":{"stsInfo":{"asKeyId":"id","asKeySecret":"sec","stsToken":"t"},"code":200}})",
            R"({"data":{"stsInfo":{"asKeyId":"********","asKeySecret":"********","stsToken":"********"},"code":200}})"},
        MaskCase{"OldAndNewPassword", R"({"oldPassword":"a","newPassword":"b"})",
                 R"({"oldPassword":"********","newPassword":"********"})"},
        MaskCase{"KeyInsideLongerNameUntouched", R"({"monkey":"banana","keyIndex":3})",
                 R"({"monkey":"banana","keyIndex":3})"},
        MaskCase{"EncKeyMaskedByItsOwnName", R"({"encKey":"abc","key":"def"})",
                 R"({"encKey":"********","key":"********"})"},
        MaskCase{"TunnelKeysList",
                 R"({"ZantivpnKey":"0123456789abcdef","TunnelKeys":["a","b\"]"],"ZantivpnId":7})",
                 R"({"ZantivpnKey":"********","TunnelKeys":"********","ZantivpnId":7})"},
        MaskCase{"NumberValue", R"({"key":12345,"x":1})", R"({"key":"********","x":1})"},
        MaskCase{"EscapedQuoteInsideValue", R"({"password":"a\"b","n":1})",
                 R"({"password":"********","n":1})"},
        MaskCase{"QuotedJsonInsideString", R"(body: "{\"password\":\"p\",\"n\":1}")",
                 R"(body: "{\"password\":\"********\",\"n\":1}")"},
        MaskCase{"NumberInQuotedJsonEndsWithItsString", R"({"msg":"{\"key\":7","n":1})",
                 R"({"msg":"{\"key\":\"********\"","n":1})"},
        MaskCase{"QuotedSecretCutShortEndsWithItsString",
                 R"({"msg":"{\"password\":\"abc","n":"{\"token\":[\"x","m":1})",
                 R"({"msg":"{\"password\":\"********\"","n":"{\"token\":\"********\"","m":1})"},
        MaskCase{"CaseOfKeyIgnored", R"({"Password":"p"})", R"({"Password":"********"})"},
        MaskCase{"ValueNameIsNotAKey", R"({"field":"password","x":"y"})",
                 R"({"field":"password","x":"y"})"},
        MaskCase{"TruncatedValueMaskedToTheEnd", R"({"password":"abc)",
                 R"({"password":"********")"},
        MaskCase{"MultiLineIndented", "{\n    \"password\": \"p\",\n    \"userName\": \"u\"\n}",
                 "{\n    \"password\": \"********\",\n    \"userName\": \"u\"\n}"},
        MaskCase{"LinkToken", R"({"localPort":27428,"linkToken":"abcd"})",
                 R"({"localPort":27428,"linkToken":"********"})"},
        MaskCase{
            "ExtraSecurityToken",
            R"({"code":0,"extra":{"asKeyId":"id","asKeySecret":"s","token":"t","endpoint":"e"}})",
            R"({"code":0,"extra":{"asKeyId":"********","asKeySecret":"********","token":"********","endpoint":"e"}})"},
        MaskCase{"TokenInsideLongerNameUntouched", R"({"tokenCount":2})", R"({"tokenCount":2})"},
        MaskCase{"PlainTextUntouched", "Agent: password is wrong", "Agent: password is wrong"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A key is masked by its name as a decoder reads it: escapes in the name hide
// nothing, for every secret key, in plain JSON and in JSON quoted in a string.
TEST(SecretMaskEscapes, MasksByTheDecodedKey) {
    // Builds the escape body without its backslash, in upper-case hex: for 'd' (0x64) it gives
    // "u0064". The cast to unsigned char keeps a byte above 0x7F from printing as a negative
    // number.
    const auto hex = [](char c) {
        char out[8];
        std::snprintf(out, sizeof out, "u%04X", static_cast<unsigned char>(c));
        return std::string(out);
    };
    // Iterates every name secretKeyNames returns, so a name added to that list is covered here
    // without editing the test.
    for (const std::string_view name : mirel::secretKeyNames()) {
        const std::string key(name);
        // Every way to write the last letter: plain, \uXXXX, lower-case hex digits.
        std::string spelled = key.substr(0, key.size() - 1);
        // Lower-case copy of the same escape; tolower leaves the 'u' and the digits as they are
        // and changes only the hex letters A to F, so both spellings must decode to the same key.
        std::string lower = hex(key.back());
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Where the last letter's code has no hex letters, both entries are equal and the checks
        // simply run twice.
        const std::string escapes[] = {"\\" + hex(key.back()), "\\" + lower};
        for (const auto& escape : escapes) {
            // For a key "token" this builds {"a":1,"toke<escape>": "S3CRET","b":"token"}: the
            // secret sits behind a space after the colon, and member "b" holds the key's name as a
            // value, which must stay.
            const std::string plain =
                "{\"a\":1,\"" + spelled + escape + "\": \"S3CRET\",\"b\":\"" + key + "\"}";
            const std::string masked = hideSecretField(plain);
            // Only the absence of the secret is checked, whatever form the mask takes; on failure
            // the output is printed.
            EXPECT_EQ(masked.find("S3CRET"), std::string::npos) << masked;
            // A value equal to a key name stays, so masking goes by a member's name, not by
            // matching the text anywhere.
            EXPECT_NE(masked.find("\"b\":\"" + key + "\""), std::string::npos) << masked;
            // Quoted inside a string the escape's backslash is escaped too.
            const std::string quoted =
                "body: \"{\\\"" + spelled + "\\" + escape + "\\\":\\\"S3CRET\\\"}\"";
            // Here the escape's backslash is itself escaped, so decoding the outer string and then
            // the inner JSON yields the key; the secret must still be removed.
            EXPECT_EQ(hideSecretField(quoted).find("S3CRET"), std::string::npos) << quoted;
            const std::string quotedOnce =
                "body: \"{\\\"" + spelled + escape + "\\\":\\\"S3CRET\\\"}\"";
            // With a single backslash, decoding the outer string already yields the letter, and
            // this spelling must be caught as well.
            EXPECT_EQ(hideSecretField(quotedOnce).find("S3CRET"), std::string::npos) << quotedOnce;
        }
    }
    // Other escapes decode too; a name that only resembles a key stays.
    EXPECT_EQ(hideSecretField(R"({"link\u0054oken":"t"})"), R"({"link\u0054oken":"********"})");
    // An escape at the first letter decodes to a secret name too, and the number value still
    // becomes a quoted mask.
    EXPECT_EQ(hideSecretField(R"({"\u006Bey":7})"), R"({"\u006Bey":"********"})");
    // Here the escaped letter is appended, so the decoded name is longer than "key" and nothing is
    // masked.
    EXPECT_EQ(hideSecretField(R"({"key\u0073":"v"})"), R"({"key\u0073":"v"})");
    // The escaped backslash decodes to one backslash, so the name is not "key" and stays.
    EXPECT_EQ(hideSecretField(R"({"k\\ey":"v"})"), R"({"k\\ey":"v"})");
    // \q is no valid JSON escape; the name does not decode to a secret key and the text is left as
    // it is.
    EXPECT_EQ(hideSecretField(R"({"k\qey":"v"})"), R"({"k\qey":"v"})");
}
