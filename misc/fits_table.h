// A table of an input FITS file: opened read-only, moved to its extension,
// columns found by name and cells read. Callers word their own failures.
#ifndef ZOR_FITS_TABLE_H
#define ZOR_FITS_TABLE_H

#include "fitsfile.h"
#include "inputfile.h"

#include <string>
#include <vector>

class FitsTable {
public:
    enum class Opened { Yes, NotOpened, NoExtension };

    // Opens `name` through openInputFits() and moves to the first of
    // `extensions` present (the accepted names of one table). On NotOpened,
    // cause() completes the "Error Opening ... File" message, on NoExtension
    // the "Error Moving ... Extension in ... File" message. An open table
    // is closed first, its close status ignored.
    Opened open(const char* name, InputName kind, const std::vector<const char*>& extensions);

    // The extension moved to, or null.
    const char* extension() const { return extension_; }
    const std::string& cause() const { return cause_; }
    // REQUIRES: open() gave Yes, for this and every call below but close().
    fitsfile* get() const { return file_.get(); }

    // The number of the column `name`, compared with `caseMatch` (CASESEN or
    // CASEINSEN); 0 when no column, or more than one, has that name.
    int column(const char* name, int caseMatch = CASESEN) const;
    // False when the header gives no row count.
    bool rows(long long& count) const;
    // True for a fixed-width column of one element a row.
    bool scalar(int column) const;
    // True when the rows and heap the header declares lie inside the file.
    bool dataInFile() const { return hduDataInFile(file_.get()); }

    // One cell, as a double. False when it cannot be read.
    bool cell(int column, long long row, double& value) const;
    // Rows 1 to `count` of a column, as doubles, into `out`. False when they
    // cannot be read.
    bool cells(int column, long long count, double* out) const;
    // REQUIRES: `text` holds the column's width and a terminator.
    // One cell, as text. False when it cannot be read.
    bool text(int column, long long row, char* text) const;

    // Closes the table; the CFITSIO status of the close, 0 when it went well
    // or nothing was open.
    int close();

private:
    FitsFile file_;
    std::string cause_;
    const char* extension_ = nullptr;
};

#endif
