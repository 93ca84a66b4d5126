// Reading scalar columns of a calibration table: the steps the energy-grid,
// curve, input-ARF and vignetting readers share, told apart only by the names
// and message pieces of a CalTable.
#ifndef ZOR_CAL_TABLE_READER_H
#define ZOR_CAL_TABLE_READER_H

#include "ZORMKARF_param.h"
#include "fits_table.h"
#include "inputfile.h"

#include <log4cpp/Category.hh>

#include <string>
#include <vector>

struct CalColumn {
    const char* name;          // matched with its case
    const char* missingText;   // follows the name in "Error Getting " messages
    const char* readLabel;     // names the column in "Error Reading " messages
    const char* readText;      // follows the label, before the column number
};

struct CalTable {
    const char* function;            // reporting function
    char* fileName;                  // the parameter's buffer; a CALDB lookup overwrites it
    const char* codeName;            // calibration code name for the lookup
    const char* lookupLine;          // logged with the path a lookup found
    const char* readingLine;         // logged with the file name at chatter 2, 3, 4
    bool readingLineBeforeOpen;
    std::vector<const char*> extensions;  // the first one present is read; failures name the first
    const char* rowCountFailure;     // message before the file name when the row count fails
    const char* countLine;           // "No. of Records in ... --> "
    Chatter countGate;
    std::vector<CalColumn> columns;
};

// One calibration table, open from open() until close() or destruction.
class CalTableReader {
public:
    explicit CalTableReader(const CalTable& table);

    // CALDB lookup when asked for, open read-only, move to the extension, find
    // the columns and count the rows. 0, or 1 after the failure report (a
    // failed lookup has made its own).
    int open();
    long long rows() const { return rows_; }
    const char* extension() const { return file_.extension(); }

    // REQUIRES: open() succeeded.
    // 0 when the rows the table declares lie inside the file, so that rows()
    // can size an allocation; else 1 after the report a read of the first
    // column's cell past the file's end gives. read() checks it itself.
    int checkRowsInFile() const;

    // Reads rows 1 to `count` of every column, as doubles, into out[c] (resized
    // to `count`). A failure names the first cell that a row-by-row reading,
    // column after column within a row, cannot read; once all are read, the
    // first cell in that order that holds no finite number is refused. 0, or
    // 1 after the report.
    int read(long long count, const std::vector<std::vector<double>*>& out);

    // 0, or 1 after the "Error Closing" report.
    int close();

    // A failure report of this table's function.
    int fail(const std::string& message) const;
    std::string fileName() const { return table_.fileName; }

private:
    enum class Whole { Read, NotScalar, Failed };
    // Opens the file and moves to the extension; 0, or 1 after the report.
    int openTable();
    Whole readWhole(long long count, const std::vector<std::vector<double>*>& out);
    int readRowByRow(long long count, const std::vector<std::vector<double>*>& out);
    int refuseNonFinite(long long count, const std::vector<std::vector<double>*>& out) const;

    const CalTable& table_;
    log4cpp::Category& log_;
    FitsTable file_;
    InputName nameKind_ = InputName::Extended;  // Plain once the index named the file
    std::vector<int> columnNumbers_;
    long long rows_ = 0;
};

#endif
