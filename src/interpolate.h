// Maps a tabulated curve onto an energy grid.
#ifndef ZOR_INTERPOLATE_H
#define ZOR_INTERPOLATE_H

#include <vector>

// For every grid energy e: linear interpolation of (x, v), clamped to v's end
// values outside the table. `x` and `v` hold the same number of points; `out`
// is resized to the grid. The smallest index m with x[m] >= e brackets e, so a
// table that is not ascending is still read only inside itself; an energy no
// point brackets (NaN), and every energy of an empty table, maps to NaN.
void mapCurveOnGrid(const std::vector<double>& x, const std::vector<double>& v,
                    const std::vector<double>& grid, std::vector<double>& out);

#endif
