// The calibration-table reader shared by the grid, curve and vignetting steps,
// and the readers of the mirror area, the filter transmission and the input ARF.
#include "ZORMKARF_global.h"
#include "ZORMKARF_param.h"
#include "curves.h"
#include "ZORMISC.h"
#include "caltable.h"
#include "interpolate.h"
#include "record_field.h"
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CalTableReader::CalTableReader(const CalTable& table)
    : table_(table), log_(log4cpp::Category::getInstance(kTaskCategory)) {}

int CalTableReader::fail(const std::string& message) const {
    return failureReport(log_, table_.function, message, kMarkerMisc);
}

int CalTableReader::openFile() {
    return openInputFits(file_, table_.fileName, nameKind_, openCause_);
}

// The first of the table's extensions present; extension_ names it.
int CalTableReader::moveToExtension() {
    extension_ = nullptr;
    for (const char* extension : table_.extensions) {
        int status = 0;
        if (fits_movnam_hdu(file_.get(), ANY_HDU, const_cast<char*>(extension), 0, &status) == 0) {
            extension_ = extension;
            return 0;
        }
    }
    return 1;
}

int CalTableReader::open() {
    if (valueIs(table_.fileName, "CALDB")) {
        // The lookup works on copies; the working set keeps its texts.
        char date[25] = {};
        char time[25] = {};
        copyToField(date, fieldString(mkarf_global.date_obs));  // the copies are larger
        copyToField(time, fieldString(mkarf_global.time_obs));
        ZORMISC misc;
        if (misc.GetCaldbFileName(log_, table_.fileName, table_.codeName, date, time) != 0)
            return 1;
        nameKind_ = InputName::Plain;
        logLine(log_, log4cpp::Priority::INFO, table_.function,
                concat(table_.lookupLine, table_.fileName));
    }
    const std::string name = fileName();
    auto logReading = [&] {
        if (chatterAllows(Chatter::Progress))
            logLine(log_, log4cpp::Priority::INFO, table_.function,
                    concat(table_.readingLine, name));
    };

    if (table_.readingLineBeforeOpen) logReading();
    if (openFile() != 0) return fail(concat("Error Opening ", name, " File", openCause_));
    if (!table_.readingLineBeforeOpen) logReading();

    if (moveToExtension() != 0)
        return fail(concat("Error Moving ", table_.extensions.front(), " Extension in ", name,
                           " File"));

    columnNumbers_.clear();
    for (const CalColumn& column : table_.columns) {
        int number = 0;
        int status = 0;
        if (fits_get_colnum(file_.get(), CASESEN, const_cast<char*>(column.name), &number,
                            &status) != 0)
            return fail(concat("Error Getting ", column.name, column.missingText, name, " File"));
        columnNumbers_.push_back(number);
    }

    LONGLONG rows = 0;
    int status = 0;
    if (fits_get_num_rowsll(file_.get(), &rows, &status) != 0)
        return fail(concat(table_.rowCountFailure, name, " File"));
    rows_ = rows;

    if (chatterAllows(table_.countGate))
        logLine(log_, log4cpp::Priority::INFO, table_.function,
                concat(table_.countLine, rows_, " in Extension  --> ", extension_));
    return 0;
}

// A whole-column read gives the values of reading each cell on its own only
// for fixed-width scalar columns; any other column goes cell by cell.
CalTableReader::Whole CalTableReader::readWhole(long long count,
                                                const std::vector<std::vector<double>*>& out) {
    for (int number : columnNumbers_) {
        int type = 0, status = 0;
        LONGLONG repeat = 0, width = 0;
        if (fits_get_coltypell(file_.get(), number, &type, &repeat, &width, &status) != 0 ||
            type <= 0 || repeat != 1)
            return Whole::NotScalar;
    }
    for (std::size_t c = 0; c < columnNumbers_.size(); ++c) {
        int status = 0;
        if (fits_read_col(file_.get(), TDOUBLE, columnNumbers_[c], 1, 1, count, nullptr,
                          out[c]->data(), nullptr, &status) != 0)
            return Whole::Failed;
    }
    return Whole::Read;
}

int CalTableReader::readRowByRow(long long count, const std::vector<std::vector<double>*>& out) {
    for (long long row = 1; row <= count; ++row) {
        for (std::size_t c = 0; c < columnNumbers_.size(); ++c) {
            int status = 0;
            double value = 0.0;
            if (fits_read_col(file_.get(), TDOUBLE, columnNumbers_[c], row, 1, 1, nullptr, &value,
                              nullptr, &status) != 0) {
                const CalColumn& column = table_.columns[c];
                return fail(concat("Error Reading ", column.readLabel, column.readText,
                                   columnNumbers_[c], " in ", fileName(), " File"));
            }
            (*out[c])[static_cast<std::size_t>(row - 1)] = value;
        }
    }
    return 0;
}

// A NaN or an infinity would make the curve, and so the ARF, undefined.
int CalTableReader::refuseNonFinite(long long count,
                                    const std::vector<std::vector<double>*>& out) const {
    for (long long row = 1; row <= count; ++row)
        for (std::size_t c = 0; c < out.size(); ++c) {
            const double value = (*out[c])[static_cast<std::size_t>(row - 1)];
            if (!std::isfinite(value))
                return fail(concat("Value ", value, " in Row ", row, " of ", table_.columns[c].name,
                                   " Column No. ", columnNumbers_[c], " in ", fileName(),
                                   " File is not a finite number"));
        }
    return 0;
}

int CalTableReader::checkRowsInFile() const {
    if (rows_ <= 0 || columnNumbers_.empty() || hduDataInFile(file_.get())) return 0;
    const CalColumn& column = table_.columns.front();
    return fail(concat("Error Reading ", column.readLabel, column.readText, columnNumbers_.front(),
                       " in ", fileName(), " File"));
}

int CalTableReader::read(long long count, const std::vector<std::vector<double>*>& out) {
    if (count > 0 && checkRowsInFile() != 0) return 1;
    const auto size = static_cast<std::size_t>(count > 0 ? count : 0);
    for (std::vector<double>* column : out) column->assign(size, 0.0);
    if (size == 0) return 0;
    const Whole whole = readWhole(count, out);
    if (whole == Whole::Failed) {
        // After a failed read the library keeps the block it could not read
        // in its buffers and hands out its stale bytes without complaint; the
        // cell-by-cell pass must start from a freshly opened file.
        file_.reset();
        if (openFile() != 0)
            return fail(concat("Error Opening ", fileName(), " File", openCause_));
        if (moveToExtension() != 0)
            return fail(concat("Error Moving ", table_.extensions.front(), " Extension in ",
                               fileName(), " File"));
    }
    if (whole != Whole::Read) {
        for (std::vector<double>* column : out) column->assign(size, 0.0);
        if (readRowByRow(count, out) != 0) return 1;
    }
    return refuseNonFinite(count, out);
}

int CalTableReader::close() {
    if (closeFits(file_) != 0) return fail(concat("Error Closing ", fileName(), " File"));
    return 0;
}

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
    logLine(log4cpp::Category::getInstance(kTaskCategory), log4cpp::Priority::WARN, function,
            concat(below + above, " of ", grid.size(), " Energy Bins (", below, " below, ", above,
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
