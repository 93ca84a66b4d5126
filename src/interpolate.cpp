#include "interpolate.h"

#include <cmath>
#include <cstddef>

void mapCurveOnGrid(const std::vector<double>& x, const std::vector<double>& v,
                    const std::vector<double>& grid, std::vector<double>& out) {
    const std::size_t n = x.size();
    out.resize(grid.size());
    for (std::size_t k = 0; k < grid.size(); ++k) {
        const double e = grid[k];
        if (e <= x[0]) {
            out[k] = v[0];
        } else if (e > x[n - 1]) {
            out[k] = v[n - 1];
        } else {
            std::size_t m = 1;
            while (m < n && !(x[m] >= e)) ++m;
            if (m == n) {
                out[k] = std::nan("");
                continue;
            }
            const double t = (e - x[m - 1]) / (x[m] - x[m - 1]);
            out[k] = (v[m] - v[m - 1]) * t + v[m - 1];
        }
    }
}
