#include "cpc/Lttb.hpp"

#include <cmath>

namespace cpc {

std::vector<domain::PowerPoint> largestTriangleThreeBuckets(
    const std::vector<domain::PowerPoint>& points, std::size_t threshold) {
    const std::size_t n = points.size();
    if (threshold >= n || threshold < 3) return points;
    std::vector<domain::PowerPoint> sampled;
    sampled.reserve(threshold);
    const double every = static_cast<double>(n - 2) / static_cast<double>(threshold - 2);
    std::size_t a = 0;
    sampled.push_back(points[0]);
    for (std::size_t i = 0; i < threshold - 2; ++i) {
        // Average of the next bucket.
        std::size_t avgStart = static_cast<std::size_t>(std::floor((i + 1) * every)) + 1;
        std::size_t avgEnd = std::min(static_cast<std::size_t>(std::floor((i + 2) * every)) + 1, n);
        double avgX = 0, avgY = 0;
        const std::size_t avgCount = avgEnd > avgStart ? avgEnd - avgStart : 1;
        if (avgEnd > avgStart) {
            for (std::size_t j = avgStart; j < avgEnd; ++j) {
                avgX += points[j].time;
                avgY += points[j].power;
            }
        } else {
            avgX = points[n - 1].time;
            avgY = points[n - 1].power;
        }
        avgX /= static_cast<double>(avgCount);
        avgY /= static_cast<double>(avgCount);
        // The point of this bucket with the largest triangle.
        const std::size_t rangeStart = static_cast<std::size_t>(std::floor(i * every)) + 1;
        const std::size_t rangeEnd = static_cast<std::size_t>(std::floor((i + 1) * every)) + 1;
        double maxArea = -1;
        std::size_t chosen = rangeStart;
        for (std::size_t j = rangeStart; j < rangeEnd && j < n - 1; ++j) {
            const double area =
                std::fabs((points[a].time - avgX) * (points[j].power - points[a].power) -
                          (points[a].time - points[j].time) * (avgY - points[a].power)) *
                0.5;
            if (area > maxArea) {
                maxArea = area;
                chosen = j;
            }
        }
        sampled.push_back(points[chosen]);
        a = chosen;
    }
    sampled.push_back(points[n - 1]);
    return sampled;
}

}  // namespace cpc
