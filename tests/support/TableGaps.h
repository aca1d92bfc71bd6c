#pragma once
// Checks a data table of code ranges {from, to, ...}: the rows are sorted and do not
// overlap (each a test failure otherwise), and gives the codes 0..127 no row covers.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace mstest {

template <typename R, std::size_t N>
std::vector<int> Gaps(const R (&rows)[N]) {
    std::vector<int> gaps;
    int next = 0;
    for (const auto& r : rows) {
        EXPECT_LE(r.from, r.to);
        EXPECT_GE(static_cast<int>(r.from), next) << "rows sorted and not overlapping";
        for (int c = next; c < r.from; ++c) gaps.push_back(c);
        next = r.to + 1;
    }
    for (int c = next; c < 128; ++c) gaps.push_back(c);
    return gaps;
}

}  // namespace mstest
