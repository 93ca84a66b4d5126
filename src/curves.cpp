// The readers of the mirror area, the filter transmission and the input ARF.
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "curves.h"
#include "ZORMISC.h"
#include "cal_table_reader.h"
#include "interpolate.h"
#include "record_field.h"
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Columns = std::vector<std::vector<double>>;

// The mapping holds a curve's end values flat beyond its table: a warning
// says for how many bins of the grid, and which range the table covers.
void warnOutsideRange(const CalTableReader& reader, const char* function,
                      const std::vector<double>& x, const std::vector<double>& grid) {
    const auto [lowest, highest] = std::minmax_element(x.begin(), x.end());
    std::size_t below = 0, above = 0;
    for (double e : grid) {
        if (e < *lowest) ++below;
        if (e > *highest) ++above;
    }
    if (below + above == 0) return;
    logWarning(function, concat(below + above, " of ", grid.size(), " Energy Bins (", below, " below, ", above,
                                " above) lie outside the ", *lowest, " to ", *highest, " keV covered by ",
                                reader.extension(), " Extension of ", reader.fileName(),
                                " File: they take the value at its nearer end"));
}

// Turns the columns read into the curve (x, v) that is mapped onto the grid.
using CurveOf = void (*)(const Columns&, std::vector<double>& x, std::vector<double>& v);

// Reads a tabulated curve and stores its value at every bin centre in `target`.
// A table without rows gives no curve and is refused.
int readCurveOnGrid(const CalTable& table, std::vector<double>& target, CurveOf curveOf) {
    CalTableReader reader(table);
    if (reader.open() != 0) return 1;
    if (reader.rows() == 0)
        return reader.fail(concat("No Records in ", reader.extension(), " Extension of ",
                                  reader.fileName(), " File"));
    Columns columns(table.columns.size());
    std::vector<std::vector<double>*> out;
    for (std::vector<double>& column : columns) out.push_back(&column);
    if (reader.read(reader.rows(), out) != 0) return 1;

    std::vector<double> x, v;
    curveOf(columns, x, v);
    mapCurveOnGrid(x, v, mkarf_global.energy, target);
    warnOutsideRange(reader, table.function, x, mkarf_global.energy);
    return reader.close();
}

// What tells the mirror-area reader from the filter-transmission reader.
struct CurveKind {
    const char* function;
    char* parameter;
    const char* codeName;
    const char* extension;
    const char* valueColumn;
    std::vector<double>* target;
    const char* lookupLine;
    const char* readingLine;
    const char* countLine;
    const char* rowCountFailure;
};

const CurveKind kMirror{"readMirFile",
                        mkarf_param.mirfile,
                        "EFFAREA",
                        "EFFAREA",
                        "AREA",
                        &mkarf_global.mirror_area,
                        "MIRROR File --> ",
                        "reading MIRROR  file: ",
                        "No. of Records in MIRROR File --> ",
                        "Error Getting Total Number of Rows in EFFAREA Extension of "};

const CurveKind kFilter{"readTransmFile",
                        mkarf_param.transmfile,
                        "FTRANS",
                        "TRANSMISSION",
                        "TRANSMIS",
                        &mkarf_global.filter_trans,
                        "FTrans File --> ",
                        "reading Input filter file: ",
                        "No. of Records in FILTER File --> ",
                        "Error Getting Total Number of Rows in TRANSMISSION Extension of "};

// Mirror and filter tables give the energy in eV; the grid is in keV.
int readEnergyCurve(const CurveKind& kind) {
    const CalTable table{kind.function,
                         kind.parameter,
                         kind.codeName,
                         kind.lookupLine,
                         kind.readingLine,
                         false,
                         {kind.extension},
                         kind.rowCountFailure,
                         kind.countLine,
                         Chatter::Detail,
                         {{"ENERGY", " Column Name in ", "ENERG", "Column No."},
                          {kind.valueColumn, "Column Name in ", kind.valueColumn, "Column No."}}};
    return readCurveOnGrid(table, *kind.target,
                           [](const Columns& columns, std::vector<double>& x, std::vector<double>& v) {
                               x = columns[0];
                               for (double& energy : x) energy = energy / 1000.0;
                               v = columns[1];
                           });
}

}  // namespace

int readMirFile() { return readEnergyCurve(kMirror); }

int readTransmFile() { return readEnergyCurve(kFilter); }

// The input ARF's areas, interpolated between its bin centres.
int readInArfFile() {
    const CalTable table{"readInArfFile",
                         mkarf_param.inarffile,
                         "SPECRESP",
                         "Input ARF File --> ",
                         "reading Input ARF file: ",
                         false,
                         {"SPECRESP"},
                         "Error Getting Total Number of Rows in SPECRESP Extension of ",
                         "No. of Records in ARF File --> ",
                         Chatter::Detail,
                         {{"ENERG_LO", " Column Name in ", "ENERG_LO", "Column No."},
                          {"ENERG_HI", "Column Name in ", "ENERG_HI", "Column No."},
                          {"SPECRESP", "Column Name in ", "SPECRESP", "Column No."}}};
    return readCurveOnGrid(table, mkarf_global.inarf,
                           [](const Columns& columns, std::vector<double>& x, std::vector<double>& v) {
                               const std::vector<double>& lo = columns[0];
                               const std::vector<double>& hi = columns[1];
                               x.resize(lo.size());
                               for (std::size_t i = 0; i < lo.size(); ++i) x[i] = (hi[i] + lo[i]) / 2.0;
                               v = columns[2];
                           });
}
