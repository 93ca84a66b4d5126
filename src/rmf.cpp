// The energy grid: bin edges of the response matrix.
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "cal_table_reader.h"
#include "rmf.h"
#include "report.h"

#include <climits>

// Fills the energy grid from the matrix extension: the reader opens the table, its row count must
// fit nrows, ENERG_LO and ENERG_HI are read, and each bin's energy is their midpoint.
int readRmfFile() {
    // OGIP matrices name the extension "MATRIX" or "SPECRESP MATRIX".
    const CalTable table{"readRmfFile",
                         mkarf_param.rmffile,
                         "RESPMAT",
                         "RMF File --> ",
                         "reading Input RMF file: ",
                         true,
                         {"MATRIX", "SPECRESP MATRIX"},
                         "Error Getting Total Number of Rows in Matrix Extension of ",
                         "No. of Records in RMF File --> ",
                         Chatter::Detail,
                         {{"ENERG_LO", " Column Name in ", "ENERG_LO", "Column No."},
                          {"ENERG_HI", "Column Name in ", "ENERG_HI", "Column No."}}};
    CalTableReader reader(table);
    if (reader.open() != 0) return 1;
    // nrows is a 32-bit count; a larger table cannot be held.
    if (reader.rows() > INT_MAX)
        return reader.fail(concat("Too Many Rows (", reader.rows(), ") in ", reader.extension(),
                                  " Extension of ", reader.fileName(), " File"));

    MkarfGlobal& g = mkarf_global;
    // The rows are checked before nrows takes their count, so a failure here leaves nrows as it
    // was.
    if (reader.checkRowsInFile() != 0) return 1;
    g.nrows = static_cast<int>(reader.rows());
    const auto n = static_cast<std::size_t>(g.nrows);
    g.energy.assign(n, 0.0);
    if (reader.read(g.nrows, {&g.energ_lo, &g.energ_hi}) != 0) return 1;
    // With ENERG_LO 0.5 and ENERG_HI 0.7, the bin's energy is 0.6.
    for (std::size_t k = 0; k < n; ++k) g.energy[k] = (g.energ_hi[k] + g.energ_lo[k]) / 2.0;
    allocateBinArrays();
    // The step returns whatever closing the table returns.
    return reader.close();
}
