// The combination a scan table makes current: its first ticked entry.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "bus/Codes.h"

namespace {

TEST(FirstTicked, IsTheFirstEntryEnabledOneInTheTablesOrder) {
    struct Case {
        const char* name;
        std::map<int, int> enabled;  // entry k (1..24) -> its enabled value
        std::optional<ms::Combination> first;
    };
    const Case cases[] = {
        {"none ticked", {}, std::nullopt},
        {"first start", {{1, 1}}, ms::Combination{1, 0}},
        {"last entry", {{24, 1}}, ms::Combination{9, 2}},
        // 2400 ODD (12) comes before 9600 EVEN (22).
        {"lower entry wins", {{22, 1}, {12, 1}}, ms::Combination{4, 1}},
        // The table runs through the baud rates parity by parity: 38400 NONE before 300 ODD.
        {"parity by parity", {{9, 1}, {8, 1}}, ms::Combination{9, 0}},
        // A project file may hold other numbers; only 1 is ticked.
        {"only 1 counts", {{3, 2}, {4, -1}, {20, 1}}, ms::Combination{4, 2}},
        {"nothing but other numbers", {{3, 2}, {4, -1}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ms::ScanTable table = ms::MakeScanTable();
        for (const auto& [k, value] : c.enabled) table[static_cast<std::size_t>(k - 1)].enabled = value;
        EXPECT_EQ(ms::FirstTicked(table), c.first);
    }
}

}  // namespace
