// The user's edits of a record reach the record of the list the grids show, and nothing
// else: an edit for a slave or record that is not there changes nothing.
#include <gtest/gtest.h>

#include "project/RecordEdits.h"

namespace ms {
namespace {

TEST(RecordEdits, WriteIntoTheActiveListOrNothing) {
    AppState state;
    TSlaveM_bus slave;
    slave.Variables.resize(2);
    state.SlaveList = {slave};
    state.ProjectSlaveList = {slave, slave};  // the project's list is the one shown

    EXPECT_TRUE(SetRecordDescription(state, 1, 1, "Main meter"));
    EXPECT_FALSE(state.projectSaved);
    state.projectSaved = true;
    EXPECT_TRUE(SetRecordIcon(state, 0, 1, "/pictures/boiler.bmp"));
    EXPECT_FALSE(state.projectSaved);
    EXPECT_EQ(state.ProjectSlaveList[1].Variables[1].Description, "Main meter");
    EXPECT_EQ(state.ProjectSlaveList[0].Variables[1].icon, "/pictures/boiler.bmp");
    EXPECT_EQ(state.SlaveList[0], slave);

    const auto before = state.ProjectSlaveList;
    state.projectSaved = true;
    for (const auto& [s, r] : {std::pair{-1, 0}, {2, 0}, {0, -1}, {0, 2}}) {
        EXPECT_FALSE(SetRecordDescription(state, s, r, "x")) << s << "/" << r;
        EXPECT_FALSE(SetRecordIcon(state, s, r, "x")) << s << "/" << r;
    }
    EXPECT_TRUE(state.projectSaved);
    EXPECT_EQ(state.ProjectSlaveList, before);
}

}  // namespace
}  // namespace ms
