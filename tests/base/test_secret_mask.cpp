#include <gtest/gtest.h>

#include "mirel/base/logger.h"

using mirel::hideSecretField;

struct MaskCase {
    const char* name;
    const char* input;
    const char* expected;
};

class SecretMask : public testing::TestWithParam<MaskCase> {};

TEST_P(SecretMask, MasksOnlySecretValues) {
    EXPECT_EQ(hideSecretField(GetParam().input), GetParam().expected);
}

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
