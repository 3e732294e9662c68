#include "cpc/Lttb.hpp"

#include <gtest/gtest.h>

namespace {

using domain::PowerPoint;

// Reference output of the published largest-triangle-three-buckets algorithm on this series,
// computed once and kept as data.
const std::vector<PowerPoint> kSeries = {{0, 0}, {1, 5}, {2, 1},  {3, 9}, {4, 2},  {5, 2},
                                         {6, 8}, {7, 3}, {8, 7}, {9, 1}, {10, 4}, {11, 6}};

TEST(Lttb, MatchesTheReferenceOutput) {
    EXPECT_EQ(cpc::largestTriangleThreeBuckets(kSeries, 5),
              (std::vector<PowerPoint>{{0, 0}, {3, 9}, {4, 2}, {9, 1}, {11, 6}}));
    EXPECT_EQ(cpc::largestTriangleThreeBuckets(kSeries, 4),
              (std::vector<PowerPoint>{{0, 0}, {3, 9}, {9, 1}, {11, 6}}));
}

TEST(Lttb, AShortSeriesIsKept) {
    EXPECT_EQ(cpc::largestTriangleThreeBuckets(kSeries, 12), kSeries);
    EXPECT_EQ(cpc::largestTriangleThreeBuckets(kSeries, 40), kSeries);
}

TEST(Lttb, ALongSeriesKeepsExactlyTheTargetCountWithItsEnds) {
    std::vector<PowerPoint> series;
    for (int i = 0; i < 2001; ++i) series.push_back({i * 0.2, (i % 7) * 1000.0});
    auto sampled = cpc::largestTriangleThreeBuckets(series, 1000);
    ASSERT_EQ(sampled.size(), 1000u);
    EXPECT_EQ(sampled.front(), series.front());
    EXPECT_EQ(sampled.back(), series.back());
    for (std::size_t i = 1; i < sampled.size(); ++i) EXPECT_LT(sampled[i - 1].time, sampled[i].time);
}

}  // namespace
