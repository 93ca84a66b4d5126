// The calibration-table reader shared by the grid, curve and vignetting steps.
#include "cal_table_reader.h"

#include "ZORMKARF_global.h"
#include "ZORMISC.h"
#include "mission.h"
#include "record_field.h"
#include "report.h"

#include <cmath>
#include <cstring>

CalTableReader::CalTableReader(const CalTable& table)
    : table_(table), log_(log4cpp::Category::getInstance(kTaskCategory)) {}

// Returns whatever failureReport returns, so callers can end a step with `return fail(...)`. Every
// failure in this reader carries kMarkerMisc.
int CalTableReader::fail(const std::string& message) const {
    return failureReport(log_, table_.function, message, kMarkerMisc);
}

// Reopens the file for read() after a failed whole-column read. Unlike open(), it records no
// calibration entry, logs no reading line and keeps the column numbers and row count found
// earlier.
int CalTableReader::openTable() {
    switch (file_.open(table_.fileName, nameKind_, table_.extensions)) {
    case FitsTable::Opened::NotOpened:
        return fail(concat("Error Opening ", fileName(), " File", file_.cause()));
    case FitsTable::Opened::NoExtension:
        return fail(concat("Error Moving ", table_.extensions.front(), " Extension in ",
                           fileName(), " File", file_.cause()));
    case FitsTable::Opened::Yes:
        break;
    }
    return 0;
}

// For CALDB, the lookup resolves the name, which is then logged after the lookup line and opened
// as a plain name. indexMission stays default-constructed for a named file, and
// warnOtherCalibrationMission compares it with the opened file.
int CalTableReader::open() {
    Mission indexMission;
    if (valueIs(table_.fileName, "CALDB")) {
        // The lookup works on copies; the working set keeps its texts.
        char date[25] = {};
        char time[25] = {};
        // The buffers are zero-filled, so each copy stays terminated.
        copyToField(date, fieldString(mkarf_global.date_obs));  // the copies are larger
        copyToField(time, fieldString(mkarf_global.time_obs));
        ZORMISC misc;
        if (misc.GetCaldbFileName(log_, table_.fileName, table_.codeName, date, time, &indexMission) != 0)
            return 1;
        nameKind_ = InputName::Plain;
        logLine(log_, log4cpp::Priority::INFO, table_.function,
                concat(table_.lookupLine, table_.fileName));
    }
    const std::string name = fileName();
    // The entry is recorded before the open is attempted, so a file that fails to open still
    // appears in calibration_used.
    mkarf_global.calibration_used.emplace_back(table_.codeName, name);
    auto logReading = [&] {
        if (chatterAllows(Chatter::Progress))
            logLine(log_, log4cpp::Priority::INFO, table_.function,
                    concat(table_.readingLine, name));
    };

    if (table_.readingLineBeforeOpen) logReading();
    const FitsTable::Opened opened = file_.open(table_.fileName, nameKind_, table_.extensions);
    if (opened == FitsTable::Opened::NotOpened)
        return fail(concat("Error Opening ", name, " File", file_.cause()));
    // When the reading line follows the open, a file that cannot be opened gets no reading line. A
    // file missing its extension still gets one.
    if (!table_.readingLineBeforeOpen) logReading();

    if (opened == FitsTable::Opened::NoExtension)
        return fail(concat("Error Moving ", table_.extensions.front(), " Extension in ", name,
                           " File", file_.cause()));
    warnOtherCalibrationMission(table_.function, name, indexMission, file_.get());

    // columnNumbers_[c] pairs with table_.columns[c] and with out[c] in every read. A number of 0
    // means the column was not found.
    columnNumbers_.clear();
    for (const CalColumn& column : table_.columns) {
        const int number = file_.column(column.name);
        if (number == 0)
            return fail(concat("Error Getting ", column.name, column.missingText, name, " File"));
        columnNumbers_.push_back(number);
    }

    if (!file_.rows(rows_)) return fail(concat(table_.rowCountFailure, name, " File"));

    if (chatterAllows(table_.countGate))
        logLine(log_, log4cpp::Priority::INFO, table_.function,
                concat(table_.countLine, rows_, " in Extension  --> ", extension()));
    return 0;
}

// A whole-column read gives the values of reading each cell on its own only
// for fixed-width scalar columns; any other column goes cell by cell.
CalTableReader::Whole CalTableReader::readWhole(long long count,
                                                const std::vector<std::vector<double>*>& out) {
    // Every column must be scalar before any is read whole, so a mixed table is read entirely cell
    // by cell.
    for (int number : columnNumbers_)
        if (!file_.scalar(number)) return Whole::NotScalar;
    for (std::size_t c = 0; c < columnNumbers_.size(); ++c)
        if (!file_.cells(columnNumbers_[c], count, out[c]->data())) return Whole::Failed;
    return Whole::Read;
}

int CalTableReader::readRowByRow(long long count, const std::vector<std::vector<double>*>& out) {
    // Rows are numbered from 1 in the file and stored at row - 1.
    for (long long row = 1; row <= count; ++row) {
        for (std::size_t c = 0; c < columnNumbers_.size(); ++c) {
            double value = 0.0;
            if (!file_.cell(columnNumbers_[c], row, value)) {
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
    // The scan runs row by row, so the lowest row, then the leftmost column, is the one reported.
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
    // The check runs only when rows were counted and columns found. A short file is then reported
    // as a read error of the first column.
    if (rows_ <= 0 || columnNumbers_.empty() || file_.dataInFile()) return 0;
    const CalColumn& column = table_.columns.front();
    return fail(concat("Error Reading ", column.readLabel, column.readText, columnNumbers_.front(),
                       " in ", fileName(), " File"));
}

int CalTableReader::read(long long count, const std::vector<std::vector<double>*>& out) {
    if (count > 0 && checkRowsInFile() != 0) return 1;
    // A count of 0 or less empties every column and succeeds without touching the file.
    const auto size = static_cast<std::size_t>(count > 0 ? count : 0);
    for (std::vector<double>* column : out) column->assign(size, 0.0);
    if (size == 0) return 0;
    const Whole whole = readWhole(count, out);
    if (whole == Whole::Failed) {
        // After a failed read the library keeps the block it could not read
        // in its buffers and hands out its stale bytes without complaint; the
        // cell-by-cell pass must start from a freshly opened file.
        if (openTable() != 0) return 1;
    }
    // Both NotScalar and Failed fall back to cells. The columns are zeroed again so that no values
    // from a partial whole read remain.
    if (whole != Whole::Read) {
        for (std::vector<double>* column : out) column->assign(size, 0.0);
        if (readRowByRow(count, out) != 0) return 1;
    }
    // Finiteness is checked on both paths, after the last value is in place.
    return refuseNonFinite(count, out);
}

int CalTableReader::close() {
    // A failed close is reported like any other failure of this table.
    if (file_.close() != 0) return fail(concat("Error Closing ", fileName(), " File"));
    return 0;
}
