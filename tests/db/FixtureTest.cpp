// Tables written by the database engine itself, read in place from the shared sample folder.
#include "TestSupport.h"
#include "db/DbError.h"
#include <gtest/gtest.h>

namespace {

// DOVEX_SHARED_DIR must be defined by the build. The samples are read from that folder in place,
// never copied.
const std::filesystem::path fixtures = std::filesystem::path(DOVEX_SHARED_DIR) / "fixtures" / "adt";

// Skips every test in this fixture when AbrGru.ADT is absent, so runs without the shared samples
// report skips instead of failures.
class EngineFixtures : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(fixtures / "AbrGru.ADT"))
            GTEST_SKIP() << "sample tables not found in " << fixtures.string();
    }
};

TEST_F(EngineFixtures, AbrGruLogicalCharacterDoubleIntegerShortIntAndTheirNulls)
{
    dbtest::OpenTable t(fixtures, "abrgru.adt"); // the file is AbrGru.ADT: letter case is ignored
    auto& tab = t.table;
    // ASSERT on the column count stops the test before index 16 is used, in case the table has a
    // different shape.
    ASSERT_EQ(tab.columns().size(), 20u);
    EXPECT_EQ(tab.recordCount(), 9u);
    EXPECT_EQ(tab.fieldByName("OpKennz").type(), db::ColumnType::Logical);
    EXPECT_EQ(tab.fieldByName("MwstAusgl").type(), db::ColumnType::Double);
    // Column 16 is checked by position, so its decimals come from the descriptor itself and not
    // from a lookup by name.
    EXPECT_EQ(tab.columns()[16].decimals, 6);
    EXPECT_EQ(tab.fieldByName("KassenArt").type(), db::ColumnType::ShortInt);

    tab.first();
    EXPECT_EQ(tab.fieldByName("AbrGruId").asString(), "1");
    EXPECT_EQ(tab.fieldByName("Such").asString(), "WGK");
    EXPECT_EQ(tab.fieldByName("KassenArt").asString(), "2");
    // A stored false is not NULL: isNull and asBoolean are both false here.
    EXPECT_FALSE(tab.fieldByName("OpKennz").isNull());
    EXPECT_FALSE(tab.fieldByName("OpKennz").asBoolean());
    EXPECT_TRUE(tab.fieldByName("FAnzeige").isNull()); // all zero bytes
    EXPECT_TRUE(tab.fieldByName("MwstGrup").isNull()); // 0x80000000
    // A Double of zero is read as a number, not as NULL.
    EXPECT_EQ(tab.fieldByName("MwstAusgl").value().number, 0.0);

    tab.next();
    EXPECT_EQ(tab.fieldByName("FAnzeige").asString(), "clBlue");
    EXPECT_TRUE(tab.fieldByName("MtglNrKennz").asBoolean());

    // locate moves the current record to the match, so the field reads below come from the PRIV
    // row.
    ASSERT_TRUE(tab.locate("Such", "PRIV"));
    EXPECT_EQ(tab.fieldByName("AbrGruId").asString(), "8");
    EXPECT_EQ(tab.fieldByName("Bez").asString(), "Privat");
    EXPECT_TRUE(tab.fieldByName("Wahlarzt").isNull()); // a blank Logical
    EXPECT_EQ(tab.fieldByName("FAnzeige").asString(), "$00006BD7");
    // Values are compared case-sensitively, so "priv" does not match "PRIV".
    EXPECT_FALSE(tab.locate("Such", "priv"));

    tab.last();
    // The last id is 39 although there are only 9 records, so the ids are not row numbers.
    EXPECT_EQ(tab.fieldByName("AbrGruId").asString(), "39");
    EXPECT_EQ(tab.fieldByName("Bez").asString(), "Privat vertragsloser Zustand");
    // The same column that was NULL in the first row reads "0" here, which shows that NULL and
    // zero are told apart.
    EXPECT_EQ(tab.fieldByName("MwstGrup").asString(), "0");
}

TEST_F(EngineFixtures, ADatesDoubleIntegerAndCharacter)
{
    // The file name is given in upper case here, while the other fixtures are opened in lower
    // case.
    dbtest::OpenTable t(fixtures, "A.ADT");
    auto& tab = t.table;
    ASSERT_EQ(tab.columns().size(), 32u);
    ASSERT_EQ(tab.recordCount(), 1u);
    tab.first();
    EXPECT_EQ(tab.fieldByName("ProviderNo").asString(), "43-SAMPLE");
    EXPECT_EQ(tab.fieldByName("Phone").asString(), "(318) 688-1949");
    EXPECT_EQ(tab.fieldByName("Zip").asString(), "55555-4444");
    const db::DateTime begin = tab.fieldByName("PeriodBeg").asDateTime();
    EXPECT_EQ(begin, (db::DateTime{2008, 7, 1}));
    // The stored Julian day 2454649 is the same day that asDateTime returns as 2008-07-01.
    EXPECT_EQ(tab.fieldByName("PeriodBeg").value().julianDay, 2454649);
    EXPECT_EQ(tab.fieldByName("PeriodEnd").asDateTime(), (db::DateTime{2009, 6, 30}));
    EXPECT_EQ(tab.fieldByName("NoOfDays").asString(), "365");
    // EXPECT_DOUBLE_EQ allows a few units in the last place, within the raw 8-byte value.
    EXPECT_DOUBLE_EQ(tab.fieldByName("PercentOccupancy").value().number, 93.85422629269223);
    // Column names can start with a digit and contain '-' and '_', and lookup by name still finds
    // them.
    EXPECT_TRUE(tab.fieldByName("3BOther").isNull());
    EXPECT_EQ(tab.fieldByName("D-6_QuestionYN").asString(), "Y");
}

TEST_F(EngineFixtures, TestAutoIncCICharacterAndALongColumnName)
{
    dbtest::OpenTable t(fixtures, "test.adt");
    auto& tab = t.table;
    ASSERT_EQ(tab.columns().size(), 6u);
    // The first column's name is 128 characters long: "test" followed by 124 'h'.
    EXPECT_EQ(tab.columns()[0].name, "test" + std::string(124, 'h'));
    EXPECT_EQ(tab.fieldByName("inc").type(), db::ColumnType::AutoInc);
    EXPECT_EQ(tab.fieldByName("kk").type(), db::ColumnType::CICharacter);
    tab.first();
    EXPECT_EQ(tab.fieldByName("inc").asString(), "2");
    EXPECT_EQ(tab.fieldByName("test2").asString(), "9999");
    // Looks the long name up again by name, to show that fieldByName matches all 128 characters.
    EXPECT_EQ(tab.fieldByName(tab.columns()[0].name).asString(), "99");
    EXPECT_TRUE(tab.fieldByName("kk").isNull());
}

} // namespace
