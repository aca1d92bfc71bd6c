// The popup entries "Insert Slave", "Delete Slave" and "Clear List": their questions,
// the lists they change and the entries they enable or disable.
#include "ListsFixture.h"

namespace ms::test {
namespace {

const QStringList kCommandEntries = {
    "Read Slave by Primary Address",   "Read Slave by Secondary Address",
    "Change BaudRate...",              "Set Primary Address via Identification Number",
    "Set Identification Number via Primary Address", "Send SND_NKE to Address",
    "Send SND_NKE to all",             "Send Application Reset to Address",
    "Send Application Reset to all"};

TSlaveM_bus At(int address) {
    TSlaveM_bus s = DecodeHexFrame(kGwfFrame);
    s.Primary_Addresss = static_cast<std::uint16_t>(address);
    return s;
}

std::vector<int> Addresses(const std::vector<TSlaveM_bus>& list) {
    std::vector<int> out;
    for (const auto& s : list) out.push_back(s.Primary_Addresss);
    return out;
}

TEST_F(ListsTest, InsertSlaveAppendsAfterTheHighestAddressAndSelectsIt) {
    state.SlaveList = {At(3), At(7)};
    view->ShowSlaves(state.SlaveList, 1);
    entry("Insert Slave")->trigger();

    EXPECT_EQ(Addresses(state.SlaveList), (std::vector<int>{3, 7, 8}));
    EXPECT_TRUE(state.ProjectSlaveList.empty());
    ASSERT_EQ(slaves()->rowCount(), 3);
    const QStringList expected = {"8", "0", "0", "0", " (0)", "$00", "300 bps", "EVEN", ""};
    for (int c = 0; c < kSlaveColumnCount; ++c) EXPECT_EQ(slaveCell(2, c), expected[c]) << c;
    EXPECT_EQ(state.SelectedSlaveRow, 3);
    EXPECT_EQ(slaves()->selectedItems().size(), kSlaveColumnCount);
    EXPECT_EQ(slaves()->selectedItems().front()->row(), 2);
    EXPECT_FALSE(state.projectSaved);
}

TEST_F(ListsTest, InsertSlaveIntoEmptyListsEnablesTheListEntries) {
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected" : "not connected");
        state.SlaveList.clear();
        state.ProjectSlaveList.clear();
        state.connected = connected;
        for (QAction* a : actions) a->setEnabled(a == entry("Insert Slave"));
        view->ShowSlaves(state.SlaveList, -1);

        entry("Insert Slave")->trigger();
        ASSERT_EQ(state.ProjectSlaveList.size(), 1u);
        EXPECT_EQ(state.ProjectSlaveList[0].Primary_Addresss, 0);
        EXPECT_EQ(slaves()->rowCount(), 1);
        EXPECT_EQ(slaveCell(0, kSlavePrimary), "0");
        EXPECT_TRUE(entry("Delete Slave")->isEnabled());
        EXPECT_TRUE(entry("Clear List")->isEnabled());
        for (const QString& caption : kCommandEntries) EXPECT_EQ(entry(caption)->isEnabled(), connected) << caption.toStdString();
    }
}

TEST_F(ListsTest, DeleteSlaveAsksAndRemovesOnlyOnYes) {
    showProject({At(1), At(2), At(3)});
    slaves()->setCurrentCell(1, kSlaveDescription);
    ASSERT_EQ(state.SelectedSlaveRow, 2);

    prompter.queue(Answer::No);
    entry("Delete Slave")->trigger();
    EXPECT_EQ(prompter.texts(), QStringList{"Confirm the deletion of the select item?"});
    EXPECT_EQ(prompter.questions().back().buttons, Buttons::YesNo);
    EXPECT_EQ(Addresses(state.ProjectSlaveList), (std::vector<int>{1, 2, 3}));

    prompter.queue(Answer::Yes);
    state.projectSaved = true;
    entry("Delete Slave")->trigger();
    EXPECT_EQ(Addresses(state.ProjectSlaveList), (std::vector<int>{1, 3}));
    EXPECT_EQ(slaves()->rowCount(), 2);
    EXPECT_EQ(slaveCell(1, kSlavePrimary), "3");
    EXPECT_EQ(vars()->topLevelItemCount(), 4);
    EXPECT_FALSE(state.projectSaved);
}

TEST_F(ListsTest, DeletingTheLastSlaveDisablesTheSlaveEntries) {
    showProject({At(4)});
    slaves()->setCurrentCell(0, 0);
    prompter.queue(Answer::Yes);
    entry("Delete Slave")->trigger();
    EXPECT_TRUE(state.ProjectSlaveList.empty());
    EXPECT_EQ(slaves()->rowCount(), 1);
    for (const QString& caption : kCommandEntries + QStringList{"Delete Slave", "Clear List"})
        EXPECT_FALSE(entry(caption)->isEnabled()) << caption.toStdString();
    EXPECT_TRUE(entry("Insert Slave")->isEnabled());
}

TEST_F(ListsTest, DeleteWithoutSelectionOrSlaveAsksNothing) {
    entry("Delete Slave")->trigger();  // both lists empty
    showProject({At(4)});
    state.SelectedSlaveRow = -1;
    entry("Delete Slave")->trigger();
    EXPECT_TRUE(prompter.texts().isEmpty());
    EXPECT_EQ(state.ProjectSlaveList.size(), 1u);
}

TEST_F(ListsTest, DeleteOfARowWhoseSlaveIsNotInTheActiveListWarns) {
    // The grid shows a scan result while the project's list stays the active one.
    state.ProjectSlaveList = {At(1)};
    state.SlaveList = {At(1), At(60)};
    view->ShowSlaves(state.SlaveList, 1);
    slaves()->setCurrentCell(1, 0);
    entry("Delete Slave")->trigger();
    EXPECT_EQ(prompter.texts(), QStringList{"Warning! there are no items to eliminate"});
    EXPECT_EQ(state.SlaveList.size(), 2u);
    EXPECT_EQ(state.ProjectSlaveList.size(), 1u);
}

TEST_F(ListsTest, ClearListAsksThenEmptiesTheActiveListAndResetsTheWindow) {
    entry("Insert Slave")->setEnabled(false);
    showProject({At(1), At(2)});
    slaves()->setCurrentCell(1, 0);

    prompter.queue(Answer::No);
    entry("Clear List")->trigger();
    EXPECT_EQ(prompter.texts(), QStringList{"Confirm the deletion of the slave list?"});
    EXPECT_EQ(state.ProjectSlaveList.size(), 2u);

    prompter.queue(Answer::Yes);
    state.projectSaved = true;
    entry("Clear List")->trigger();
    EXPECT_TRUE(state.ProjectSlaveList.empty());
    EXPECT_EQ(slaves()->rowCount(), 1);
    EXPECT_EQ(slaveCell(0, kSlavePrimary), "");
    EXPECT_EQ(vars()->topLevelItemCount(), 0);
    EXPECT_EQ(state.SelectedSlaveRow, -1);
    EXPECT_FALSE(state.projectSaved);
    EXPECT_EQ(labels.value(static_cast<int>(Label::LabelNumslave))->text(), "Num.Slave 0");
    EXPECT_EQ(labels.value(static_cast<int>(Label::slavefound))->text(), "--");
    EXPECT_FALSE(entry("Export Configuration Document")->isEnabled());
    EXPECT_TRUE(entry("Insert Slave")->isEnabled());
    for (const QString& caption : kCommandEntries + QStringList{"Delete Slave", "Clear List"})
        EXPECT_FALSE(entry(caption)->isEnabled()) << caption.toStdString();

    prompter.clear();
    entry("Clear List")->trigger();  // nothing left: no question
    EXPECT_TRUE(prompter.texts().isEmpty());
}

TEST_F(ListsTest, SelectingACellTracksTheRowOnlyWhileASlaveExists) {
    view->ShowSlaves(state.SlaveList, -1);
    slaves()->setCurrentCell(0, 1);
    EXPECT_EQ(state.SelectedSlaveRow, -1);
    showProject({At(1), At(2)});
    slaves()->setCurrentCell(1, 3);
    EXPECT_EQ(state.SelectedSlaveRow, 2);
}

}  // namespace
}  // namespace ms::test
