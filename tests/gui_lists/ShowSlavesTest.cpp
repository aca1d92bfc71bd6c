// Rebuilding both grids from a slave list: headers, the slave rows, the three-row node of
// each record, generated descriptions and the row lookups.
#include <QHeaderView>

#include "ListsFixture.h"

namespace ms::test {
namespace {

TEST_F(ListsTest, GridsCarryTheirHeadersWidthsAndReadOnlyColumns) {
    ASSERT_EQ(slaves()->columnCount(), kSlaveColumnCount);
    for (int c = 0; c < kSlaveColumnCount; ++c) {
        EXPECT_EQ(slaves()->horizontalHeaderItem(c)->text(), kSlaveColumns[c].header);
        EXPECT_EQ(slaves()->columnWidth(c), kSlaveColumns[c].width);
    }
    ASSERT_EQ(vars()->columnCount(), kVarColumnCount);
    for (int c = 0; c < kVarColumnCount; ++c) {
        EXPECT_EQ(vars()->headerItem()->text(c), kVariableColumns[c].header);
        EXPECT_EQ(vars()->columnWidth(c), kVariableColumns[c].width);
    }
    EXPECT_EQ(vars()->headerItem()->text(kVarDescription), "Description ");
    EXPECT_EQ(vars()->headerItem()->text(kVarIcon), "Icon ");

    showProject({DecodeHexFrame(kGwfFrame)});
    for (int c = 0; c < kSlaveColumnCount; ++c) {
        const bool readOnly = c == kSlaveVersion || c == kSlaveMedium || c == kSlaveStatus;
        EXPECT_EQ(!(slaves()->item(0, c)->flags() & Qt::ItemIsEditable), readOnly) << c;
    }
}

TEST_F(ListsTest, EmptyListLeavesOneEmptyRowAndTheCountLabel) {
    state.NumberOfSlaves = 3;
    view->ShowSlaves(state.SlaveList, -1);
    ASSERT_EQ(slaves()->rowCount(), 1);
    for (int c = 0; c < kSlaveColumnCount; ++c) EXPECT_EQ(slaveCell(0, c), "");
    EXPECT_EQ(vars()->topLevelItemCount(), 0);
    EXPECT_EQ(labels.value(static_cast<int>(Label::LabelNumslave))->text(), "Num.Slave 3");
}

TEST_F(ListsTest, DecodedTelegramFillsTheSlaveRowAndOneCollapsedNodePerRecord) {
    showProject({DecodeHexFrame(kGwfFrame)});
    const QStringList expected = {"1",         "182007",   "GWF ($1EE6)", "53", "Water (7)",
                                  "$00",       "2400 bps", "EVEN",        ""};
    for (int c = 0; c < kSlaveColumnCount; ++c) EXPECT_EQ(slaveCell(0, c), expected[c]) << c;

    ASSERT_EQ(vars()->topLevelItemCount(), 2);
    // Rows 1..6: node rows 1 and 4, numbered 1 and 2, all collapsed.
    for (int row : {1, 4}) {
        QTreeWidgetItem* node = view->variables().row(row);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->parent(), nullptr);
        EXPECT_FALSE(node->isExpanded());
        EXPECT_EQ(node->childCount(), 2);
        EXPECT_EQ(node->text(kVarNumber), QString::number(row / 3 + 1));
        EXPECT_EQ(node->text(kVarAddress), "1");
        EXPECT_EQ(node->text(kVarId), "182007");
        EXPECT_EQ(node->text(kVarManufacturer), "GWF");
    }
    EXPECT_EQ(view->variables().row(7), nullptr);

    QTreeWidgetItem* volume = view->variables().row(4);
    EXPECT_EQ(volume->text(kVarType), "Volume m3");
    EXPECT_EQ(volume->text(kVarScale), "10 el(6-6)");
    EXPECT_EQ(volume->text(kVarFunction), "Istantaneous value");
    EXPECT_EQ(volume->text(kVarData), "$269");
    EXPECT_EQ(volume->text(kVarDescription), "Volume m3 U0S0T0");
    EXPECT_EQ(state.ProjectSlaveList[0].Variables[1].Description, "Volume m3 U0S0T0");

    const QStringList captions = {"DIF", "DIFE", "VIF", "VIFE", "DATA "};
    const QStringList bytes = {"$0C", "", "$16", "", "69020000"};
    for (int k = 0; k < 5; ++k) {
        const int c = kByteRowFirstColumn + k;
        EXPECT_EQ(view->variables().row(5)->text(c), captions[k]);
        EXPECT_EQ(view->variables().row(5)->background(c).color(), QColor(0xC0, 0xC0, 0xC0));
        EXPECT_EQ(view->variables().row(6)->text(c), bytes[k]);
        EXPECT_EQ(view->variables().row(6)->foreground(c).color(), QColor(0, 0, 0x80));
    }
}

TEST_F(ListsTest, MainRowDataAndDescriptionCells) {
    struct Case {
        const char* name;
        TstrutturaDato rec;
        const char* data;
        const char* description;
    };
    auto withData = [](std::int32_t a, std::int32_t b) {
        TstrutturaDato r = Record(0x04);
        r.dato_A = a;
        r.dato_B = b;
        return r;
    };
    auto typed = [] {
        TstrutturaDato r = Record(0x13, 1, 2, 0);
        r.Description = "Cold water";
        return r;
    };
    auto manufacturerBlock = [] {
        TstrutturaDato r = Record(0, 0, 0, 0, "$0F");
        r.casovif = 102;
        r.descdim = "Manufacturer Specific Data";
        r.dato_A = 0;
        return r;
    };
    const Case cases[] = {
        {"word only", withData(0x1234, 0), "$1234", "Energy Wh U0S0T0"},
        {"two words", withData(0x1234, 5), "$1234 + $05", "Energy Wh U0S0T0"},
        {"negative word", withData(-1, 0), "$FFFFFFFF", "Energy Wh U0S0T0"},
        {"generated", Record(0x13, 1, 2, 0), "$4030201", "Volume m3 U0S1T2"},
        {"typed kept", typed(), "$4030201", "Cold water"},
        {"manufacturer block", manufacturerBlock(), "$00", ""},
    };
    TSlaveM_bus slave;
    slave.Primary_Addresss = 5;
    for (const Case& c : cases) slave.Variables.push_back(c.rec);
    showProject({slave});

    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        QTreeWidgetItem* node = vars()->topLevelItem(i);
        EXPECT_EQ(node->text(kVarData), cases[i].data);
        EXPECT_EQ(node->text(kVarDescription), cases[i].description);
        EXPECT_EQ(state.ProjectSlaveList[0].Variables[i].Description, cases[i].description);
    }
    QTreeWidgetItem* block = vars()->topLevelItem(5);
    EXPECT_EQ(block->text(kVarDimension), "Manufacturer Specific");
    EXPECT_EQ(block->text(kVarFunction), "-");
    EXPECT_EQ(block->text(kVarType), "");
}

TEST_F(ListsTest, RowLookupsFollowTheAddressAndRecordCells) {
    TSlaveM_bus first = DecodeHexFrame(kGwfFrame);
    TSlaveM_bus second = first;
    second.Primary_Addresss = 9;
    showProject({first, second});

    EXPECT_EQ(view->slaves().slaveOfRow(1), 0);
    EXPECT_EQ(view->slaves().slaveOfRow(2), 1);
    EXPECT_EQ(view->slaves().slaveOfRow(0), -1);
    EXPECT_EQ(view->slaves().slaveOfRow(3), -1);

    // Row 7 is the second slave's first record: that slave's record 0.
    QTreeWidgetItem* node = view->variables().row(7);
    EXPECT_EQ(view->variables().slaveOfRow(node), 1);
    EXPECT_EQ(view->variables().recordOfRow(node), 0);
    // Caption and byte rows name no slave.
    EXPECT_EQ(view->variables().slaveOfRow(view->variables().row(8)), -1);
    EXPECT_EQ(view->variables().recordOfRow(view->variables().row(9)), -1);

    // A slave that lost its records in the meantime has no record 2 any more.
    state.ProjectSlaveList[1].Variables.resize(1);
    EXPECT_EQ(view->variables().recordOfRow(view->variables().row(10)), -1);
}

TEST_F(ListsTest, SlavesSharingAnAddressKeepTheirOwnRows) {
    // After a scan by secondary address every slave may sit at address 0.
    TSlaveM_bus a = DecodeHexFrame(kGwfFrame);
    a.Primary_Addresss = 0;
    TSlaveM_bus b = a;
    b.Secondary_Addresss = "99999999";
    showProject({a, b});

    EXPECT_EQ(view->slaves().slaveOfRow(2), 1);
    QTreeWidgetItem* node = view->variables().row(7);
    typeInto(node, kVarDescription, "second meter");
    EXPECT_EQ(state.ProjectSlaveList[1].Variables[0].Description, "second meter");
    EXPECT_NE(state.ProjectSlaveList[0].Variables[0].Description, "second meter");
}

TEST_F(ListsTest, LastIndexBeyondTheListShowsOnlyWhatExists) {
    state.SlaveList = {DecodeHexFrame(kGwfFrame)};
    view->ShowSlaves(state.SlaveList, 5);
    EXPECT_EQ(slaves()->rowCount(), 1);
    EXPECT_EQ(vars()->topLevelItemCount(), 2);
}

TEST_F(ListsTest, VariableGridGrowsBeyondTwoThousandRecords) {
    TSlaveM_bus slave;
    slave.Variables.assign(2100, Record(0x13));
    showProject({slave});
    EXPECT_EQ(vars()->topLevelItemCount(), 2100);
    EXPECT_EQ(view->variables().row(3 * 2100 - 2)->text(kVarNumber), "2100");
}

}  // namespace
}  // namespace ms::test
