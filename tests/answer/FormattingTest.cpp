/*
 * Table-driven tests pin the field rules used to build answers: zip, phone and SSN normalising,
 * code lookups for marital status, plan type and relationship, ASCII-only upper-casing, and the
 * timestamp formats. Each case pairs an input with its exact expected output, and a failure
 * message names the input.
 */
#include "answer/Formatting.h"
#include <gtest/gtest.h>

namespace answer {
namespace {

struct Conversion {
    std::string in, out;
};

TEST(Formatting, ZipRule)
{
    // Non-digits are dropped and the zip is right-padded with zeros, so "123" becomes
    // "12300-0000". Eleven digits keep the first five and the last four. Only empty input stays
    // empty.
    const Conversion cases[] = {
        {"62704", "62704-0000"},       {"62704-1234", "62704-1234"}, {"60601-2345", "60601-2345"},
        {"IL", "00000-0000"},          {"12345678901", "12345-8901"}, {"", ""},
        {"6 27-04", "62704-0000"},     {"123", "12300-0000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatZip(c.in), c.out) << "zip \"" << c.in << "\"";
}

TEST(Formatting, PhoneRule)
{
    // Short digit runs are left-padded, so "555-0199" becomes "000-555-0199". Eleven digits keep
    // the first ten, so "12175550142" becomes "121-755-0142".
    const Conversion cases[] = {
        {"555-0199", "000-555-0199"},  {"none", "000-000-0000"},     {"12175550142", "121-755-0142"},
        {"(217)555-0142", "217-555-0142"}, {"", ""},                 {"8005550100", "800-555-0100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatPhone(c.in), c.out) << "phone \"" << c.in << "\"";
}

TEST(Formatting, SsnRuleAcceptsExactlyNineDigits)
{
    // Any digit count other than nine, including none, gives an empty string rather than padding.
    const Conversion cases[] = {
        {"000-12-3456", "000-12-3456"}, {"123 45 6789", "123-45-6789"}, {"12345678", ""},
        {"1234567890", ""},             {"", ""},                       {"n/a", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatSsn(c.in), c.out) << "ssn \"" << c.in << "\"";
}

TEST(Formatting, MaritalStatusIsCaseSensitive)
{
    const Conversion cases[] = {
        {"Legally Separated", "A"}, {"Divorced", "D"}, {"Married", "M"}, {"Single", "S"}, {"Widowed", "W"},
        {"married", ""},            {"MARRIED", ""},   {"Unknown", ""},  {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maritalStatusCode(c.in), c.out) << "status \"" << c.in << "\"";
}

TEST(Formatting, PlanTypeIgnoresLetterCase)
{
    // Only ASCII letters are folded, so "M\xC9DICAID" and the trailing-space "Medicare " fall
    // through to "O".
    const Conversion cases[] = {
        {"Medicaid", "M"},  {"MEDICARE", "C"}, {"hmo", "H"},           {"Blue Cross/Shield", "B"},
        {"Commercial", "O"}, {"", "O"},        {"Medicare ", "O"},     {"M\xC9""DICAID", "O"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(planTypeCode(c.in), c.out) << "type \"" << c.in << "\"";
}

TEST(Formatting, RelationshipCodeUsesTheInsuredsSexForChildren)
{
    struct Row {
        std::string relationship, sex, code;
    };
    // The relationship word ignores letter case but the sex does not, so "Child"/"male" falls to
    // "5".
    const Row rows[] = {
        {"Self", "Female", "1"}, {"SPOUSE", "", "2"},     {"child", "Male", "3"},  {"Child", "Female", "4"},
        {"child", "", "5"},      {"Child", "male", "5"},  {"Other", "Male", "5"},  {"", "Male", "5"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(relationshipCode(r.relationship, r.sex), r.code) << r.relationship << "/" << r.sex;
}

TEST(Formatting, WorkersCompAndUpperCasingTouchOnlyAsciiLetters)
{
    EXPECT_TRUE(isWorkersComp("Worker's Comp"));
    EXPECT_FALSE(isWorkersComp("Workers Comp"));
    // The 0xE9 byte passes through unchanged.
    EXPECT_EQ(upperAscii("abc\xE9z|^&"), "ABC\xE9Z|^&");
}

TEST(Formatting, TimeStampsAreTwelveDigits)
{
    // Seconds and milliseconds are dropped.
    EXPECT_EQ(timeStamp({2011, 3, 15, 9, 32, 59, 999}), "201103150932");
    EXPECT_EQ(timeStamp({2011, 12, 1, 23, 5, 0, 0}), "201112012305");
    EXPECT_EQ(dateStamp(1984, 2, 29), "19840229");
}

} // namespace
} // namespace answer
