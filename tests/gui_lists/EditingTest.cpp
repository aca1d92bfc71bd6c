// Typing into the grids: each editable column writes back into the active list with its
// limits; read-only columns open no editor.
#include <QApplication>
#include <QLineEdit>

#include "ListsFixture.h"

namespace ms::test {
namespace {

TEST_F(ListsTest, SlaveColumnsWriteBackWithTheirLimits) {
    struct Case {
        int column;
        const char* typed;
        const char* cell;  // what the cell shows afterwards
        std::function<bool(const TSlaveM_bus&)> check;
    };
    const Case cases[] = {
        {kSlavePrimary, "12345", "123", [](auto& s) { return s.Primary_Addresss == 123; }},
        {kSlavePrimary, "7", "7", [](auto& s) { return s.Primary_Addresss == 7; }},
        {kSlaveSecondary, "12", "00000012", [](auto& s) { return s.Secondary_Addresss == "00000012"; }},
        {kSlaveSecondary, "1234567890", "12345678",
         [](auto& s) { return s.Secondary_Addresss == "12345678"; }},
        {kSlaveManufacturer, "2676", "2676", [](auto& s) { return s.Manifacture == 2676; }},
        // The shown form "BQT ($0A34)" keeps its code when written back.
        {kSlaveManufacturer, "BQT ($0A34)", "BQT ($0A34)", [](auto& s) { return s.Manifacture == 0x0A34; }},
        {kSlaveBaud, "9600 bps", "9600 bps", [](auto& s) { return s.BaudRate == 6; }},
        {kSlaveBaud, "38400 bps", "38400 bps", [](auto& s) { return s.BaudRate == 9; }},
        {kSlaveParity, "ODD", "ODD", [](auto& s) { return s.parity == 1; }},
        {kSlaveParity, "NONE", "NONE", [](auto& s) { return s.parity == 0; }},
        {kSlaveDescription, "Boiler room", "Boiler room", [](auto& s) { return s.description == "Boiler room"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kSlaveColumns[c.column].header) + " <- " + c.typed);
        TSlaveM_bus other = DecodeHexFrame(kGwfFrame);
        other.Primary_Addresss = 40;
        showProject({DecodeHexFrame(kGwfFrame), other});
        const TSlaveM_bus first = state.ProjectSlaveList[0];
        state.projectSaved = true;
        typeInto(1, c.column, c.typed);
        EXPECT_EQ(slaveCell(1, c.column), c.cell);
        EXPECT_TRUE(c.check(state.ProjectSlaveList[1]));
        EXPECT_EQ(state.ProjectSlaveList[0], first) << "first slave untouched";
        EXPECT_FALSE(state.projectSaved);
    }
}

TEST_F(ListsTest, NumericEditorsTakeDigitsOnly) {
    showProject({DecodeHexFrame(kGwfFrame)});
    typeInto(0, kSlavePrimary, "4x2");
    EXPECT_EQ(slaveCell(0, kSlavePrimary), "42");
    EXPECT_EQ(state.ProjectSlaveList[0].Primary_Addresss, 42);
}

TEST_F(ListsTest, ReadOnlyColumnsOpenNoEditor) {
    showProject({DecodeHexFrame(kGwfFrame)});
    const TSlaveM_bus before = state.ProjectSlaveList[0];
    for (int c : {kSlaveVersion, kSlaveMedium, kSlaveStatus}) {
        slaves()->setFocus();
        slaves()->setCurrentCell(0, c);
        slaves()->editItem(slaves()->item(0, c));
        EXPECT_EQ(OpenEditor(slaves()), nullptr) << c;
    }
    EXPECT_EQ(state.ProjectSlaveList[0], before);
}

TEST_F(ListsTest, VariableDescriptionWritesIntoTheRecord) {
    showProject({DecodeHexFrame(kGwfFrame)});
    state.projectSaved = true;
    typeInto(view->variables().row(4), kVarDescription, "Main meter");
    EXPECT_EQ(state.ProjectSlaveList[0].Variables[1].Description, "Main meter");
    EXPECT_FALSE(state.projectSaved);

    // Only the description of a main row is editable.
    for (int column : {kVarType, kVarData, kVarIcon}) {
        vars()->setFocus();
        vars()->editItem(view->variables().row(4), column);
        EXPECT_EQ(OpenEditor(vars()), nullptr) << column;
    }
    vars()->editItem(view->variables().row(5), kVarDescription);
    EXPECT_EQ(OpenEditor(vars()), nullptr);
}

TEST_F(ListsTest, EditsWithoutAnySlaveWriteNothing) {
    view->ShowSlaves(state.SlaveList, -1);
    typeInto(0, kSlavePrimary, "5");
    typeInto(0, kSlaveDescription, "nothing");
    EXPECT_TRUE(state.SlaveList.empty());
    EXPECT_TRUE(state.ProjectSlaveList.empty());
    EXPECT_TRUE(state.projectSaved);
}

}  // namespace
}  // namespace ms::test
