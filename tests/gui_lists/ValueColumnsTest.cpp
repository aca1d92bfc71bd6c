// The variable grid's "Value" and "Value unit" columns: numbers in the user's locale, dates in
// ISO form, and the other cells of a row as they were.
#include <QLocale>

#include "ListsFixture.h"

namespace ms::test {
namespace {

// Heat meter records: energy 12345.6 kWh (BCD, 100 Wh steps), flow temperature 64.3 °C,
// volume 1234.567 m³, date and time 2014-03-13 11:11, fabrication number 11490378.
const char* const kHeatFrame =
    "68 2E 2E 68 08 05 72 78 56 34 12 34 0A 01 04 2A 00 00 00 0C 05 56 34 12 00 02 5A 83 02 "
    "04 13 87 D6 12 00 04 6D 0B 0B CD 13 0C 78 78 03 49 11 0F 01 02 E6 16";

class ValueColumnsTest : public ListsTest {
  protected:
    ValueColumnsTest() : saved_(QLocale()) { QLocale::setDefault(QLocale(QLocale::German)); }
    ~ValueColumnsTest() override { QLocale::setDefault(saved_); }

  private:
    QLocale saved_;
};

TEST_F(ValueColumnsTest, ColumnsFollowTheExistingOnes) {
    EXPECT_EQ(kVarValue, 16);
    EXPECT_EQ(vars()->headerItem()->text(kVarValue), "Value");
    EXPECT_EQ(vars()->headerItem()->text(kVarValueUnit), "Value unit");
    EXPECT_EQ(vars()->headerItem()->text(kVarUnit), "Unit");  // the record's subunit
    EXPECT_EQ(vars()->headerItem()->text(kVarIcon), "Icon ");
}

TEST_F(ValueColumnsTest, HeatMeterShowsNumbersWithUnitsInTheLocale) {
    TSlaveM_bus slave = DecodeHexFrame(kHeatFrame);
    ASSERT_EQ(slave.Variables.size(), 6u);
    showProject({slave});
    struct Row {
        int row;
        const char* value;
        const char* unit;
    };
    const Row rows[] = {
        {1, "12.345,6", "kWh"},       {4, "64,3", "°C"},    {7, "1.234,567", "m³"},
        {10, "2014-03-13T11:11", ""}, {13, "11490378", ""},
    };
    for (const auto& r : rows) {
        QTreeWidgetItem* node = view->variables().row(r.row);
        ASSERT_NE(node, nullptr) << r.row;
        EXPECT_EQ(node->text(kVarValue), QString::fromUtf8(r.value)) << r.row;
        EXPECT_EQ(node->text(kVarValueUnit), QString::fromUtf8(r.unit)) << r.row;
    }
    // Manufacturer data shows no number.
    EXPECT_EQ(view->variables().row(16)->text(kVarValue), "");
}

TEST_F(ValueColumnsTest, TheDescriptionsCellsStayAsTheyWere) {
    showProject({DecodeHexFrame(kHeatFrame)});
    QTreeWidgetItem* energy = view->variables().row(1);
    EXPECT_EQ(energy->text(kVarType), "Energy Wh");
    EXPECT_EQ(energy->text(kVarScale), "10 el(5-3)");
    EXPECT_EQ(energy->text(kVarUnit), "0");
    EXPECT_EQ(energy->text(kVarData), "$123456");
    EXPECT_EQ(energy->text(kVarDescription), "Energy Wh U0S0T0");
    EXPECT_EQ(state.ProjectSlaveList[0].Variables[0].Description, "Energy Wh U0S0T0");
    // The value columns are read-only like every column but "Description ".
    for (int column : {kVarValue, kVarValueUnit}) {
        vars()->setFocus();
        vars()->editItem(energy, column);
        EXPECT_EQ(OpenEditor(vars()), nullptr) << column;
    }
}

TEST_F(ValueColumnsTest, RecordsLoadedFromAProjectGetTheirValues) {
    TstrutturaDato r = Record(0x13);
    r.dimension = 4;
    r.totdati = "87D61200";  // 1234567 litres
    TSlaveM_bus slave;
    slave.Variables = {r};
    showProject({slave});
    EXPECT_EQ(view->variables().row(1)->text(kVarValue), "1.234,567");
    EXPECT_EQ(view->variables().row(1)->text(kVarValueUnit), "m³");
}

}  // namespace
}  // namespace ms::test
