#include "interpolate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// True when every point is a number and none is below the one before it.
bool ascending(const std::vector<double>& x) {
    for (std::size_t i = 1; i < x.size(); ++i)
        if (!(x[i - 1] <= x[i])) return false;
    return true;
}

// The smallest m >= 1 with x[m] >= e, or x.size() when there is none. On an
// ascending table that condition holds from m on, so a binary search finds
// the same index as the scan.
std::size_t bracket(const std::vector<double>& x, double e, bool sorted) {
    if (std::isnan(e)) return x.size();
    if (sorted) return static_cast<std::size_t>(std::lower_bound(x.begin() + 1, x.end(), e) - x.begin());
    std::size_t m = 1;
    while (m < x.size() && !(x[m] >= e)) ++m;
    return m;
}

}  // namespace

void mapCurveOnGrid(const std::vector<double>& x, const std::vector<double>& v,
                    const std::vector<double>& grid, std::vector<double>& out) {
    const std::size_t n = x.size();
    out.resize(grid.size());
    if (n == 0) {
        std::fill(out.begin(), out.end(), std::nan(""));
        return;
    }
    const bool sorted = ascending(x);
    for (std::size_t k = 0; k < grid.size(); ++k) {
        const double e = grid[k];
        if (e <= x[0]) {
            out[k] = v[0];
        } else if (e > x[n - 1]) {
            out[k] = v[n - 1];
        } else {
            const std::size_t m = bracket(x, e, sorted);
            if (m == n) {
                out[k] = std::nan("");
                continue;
            }
            const double t = (e - x[m - 1]) / (x[m] - x[m - 1]);
            out[k] = (v[m] - v[m - 1]) * t + v[m - 1];
        }
    }
}
