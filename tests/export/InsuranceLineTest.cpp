// The fixed-width line of one carrier, column by column.
#include <ostream>
#include "export/InsuranceLine.h"

#include <gtest/gtest.h>

using namespace exportinsurance;

namespace {

// Names one column formatter, an input and its expected bytes, so every rule runs in one
// parameterised test.
struct ColumnCase {
    const char* name;
    std::string (*rule)(const std::string&);
    std::string value;
    std::string expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

// These wrap textColumn at the widths of the Name and State columns in the line.
std::string nameColumn(const std::string& v) { return textColumn(v, 40); }
std::string stateColumn(const std::string& v) { return textColumn(v, 2); }

class ColumnRules : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ColumnRules, Apply)
{
    EXPECT_EQ(GetParam().rule(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnRules,
    ::testing::Values(
        ColumnCase{"ZipPlus4GivesItsFiveDigitPart", zipColumn, "12345-6789", "12345"},
        ColumnCase{"ZipOfFourDigitsPadded", zipColumn, "1234", "1234 "},
        ColumnCase{"ZipNineDigitsFirstFive", zipColumn, "123456789", "12345"},
        ColumnCase{"ZipWithoutDigits", zipColumn, "N/A", "     "},
        ColumnCase{"ZipEmpty", zipColumn, "", "     "},
        ColumnCase{"PhoneSevenDigitsZeroFilled", phoneColumn, "555-1234", "0005551234"},
        ColumnCase{"PhoneFormatted", phoneColumn, "(800)555-0100", "8005550100"},
        ColumnCase{"PhoneElevenDigitsFirstTen", phoneColumn, "1-800-555-0100", "1800555010"},
        ColumnCase{"PhoneNoDigitsTenSpaces", phoneColumn, "none", "          "},
        ColumnCase{"PhoneEmptyTenSpaces", phoneColumn, "", "          "},
        ColumnCase{"PhoneOneDigit", phoneColumn, "7", "0000000007"},
        ColumnCase{"PhoneEightBitBytesDropped", phoneColumn, "\xB2\xB3" "555\xBD" "1234", "0005551234"},
        ColumnCase{"ExtensionX12", extensionColumn, "x12", "12   "},
        ColumnCase{"ExtensionNotZeroFilled", extensionColumn, "7", "7    "},
        ColumnCase{"ExtensionCutAtFive", extensionColumn, "1234567", "12345"},
        ColumnCase{"ExtensionNoDigits", extensionColumn, "ext", "     "},
        ColumnCase{"NameOver40Cut", nameColumn, std::string(41, 'N') + "tail", std::string(40, 'N')},
        ColumnCase{"NameExactly40", nameColumn, std::string(40, 'N'), std::string(40, 'N')},
        ColumnCase{"NamePadded", nameColumn, "Aetna", "Aetna" + std::string(35, ' ')},
        ColumnCase{"NameEightBitBytesKept", nameColumn, "Soci\xE9t\xE9 \x80 \xFF", "Soci\xE9t\xE9 \x80 \xFF" + std::string(29, ' ')},
        ColumnCase{"LeadingBlanksKept", nameColumn, "  X", "  X" + std::string(37, ' ')},
        ColumnCase{"StateCut", stateColumn, "Texas", "Te"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InsuranceLine, ColumnsSitAtTheirBytes)
{
    Carrier c;
    c.code = "AET01";
    c.name = "Aetna";
    c.street1 = "PO Box 14079";
    c.street2 = "Claims";
    c.city = "Lexington";
    c.state = "KY";
    c.zip = "40512-4079";
    c.phone = "(800)555-1234";
    c.extension = "x12";
    c.fax = "555-9876";
    const std::string line = formatLine(c);
    // 187 is the sum of the ten column widths.
    ASSERT_EQ(line.size(), 187u);
    // 1-based first byte and width of each column.
    EXPECT_EQ(line.substr(0, 15), "AET01          ");
    EXPECT_EQ(line.substr(15, 40), "Aetna" + std::string(35, ' '));
    EXPECT_EQ(line.substr(55, 40), "PO Box 14079" + std::string(28, ' '));
    EXPECT_EQ(line.substr(95, 40), "Claims" + std::string(34, ' '));
    EXPECT_EQ(line.substr(135, 20), "Lexington           ");
    EXPECT_EQ(line.substr(155, 2), "KY");
    EXPECT_EQ(line.substr(157, 5), "40512");
    EXPECT_EQ(line.substr(162, 10), "8005551234");
    EXPECT_EQ(line.substr(172, 5), "12   ");
    EXPECT_EQ(line.substr(177, 10), "0005559876");
}

TEST(InsuranceLine, EmptyCarrierIsAllSpaces)
{
    // Empty phone and fax give spaces here, not zeros.
    EXPECT_EQ(formatLine(Carrier{}), std::string(187, ' '));
}

TEST(InsuranceLine, EveryColumnOverlongStill187)
{
    Carrier c;
    // All ten columns get 60 digits, so every column, the digit-only ones included, is cut to
    // exactly its width.
    for (std::string* s : {&c.code, &c.name, &c.street1, &c.street2, &c.city, &c.state, &c.zip, &c.phone,
                           &c.extension, &c.fax})
        *s = std::string(60, '9');
    const std::string line = formatLine(c);
    EXPECT_EQ(line.size(), 187u);
    EXPECT_EQ(line, std::string(187, '9'));
}

} // namespace
