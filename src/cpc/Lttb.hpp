#pragma once
// Largest-triangle-three-buckets down-sampling of a series of (time, value) points: keeps the
// first and the last point and, from each of threshold - 2 buckets in between, the point that
// spans the largest triangle with the point kept before it and the average of the next bucket.

#include "domain/Session.hpp"

#include <vector>

namespace cpc {

// A series of `threshold` points; the series itself when it is not longer or threshold < 3.
std::vector<domain::PowerPoint> largestTriangleThreeBuckets(
    const std::vector<domain::PowerPoint>& points, std::size_t threshold);

}  // namespace cpc
