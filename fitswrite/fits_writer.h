// Writes FITS files HDU by HDU with CFITSIO: the fixtures of the tests and the
// files of the bundled example.
#ifndef ZOR_FITS_WRITER_H
#define ZOR_FITS_WRITER_H

#include "fitsfile.h"

#include <string>
#include <variant>
#include <vector>

// A header keyword of one of the four value types. An empty comment writes none.
struct Keyword {
    std::string name;
    std::variant<std::string, double, long, bool> value;
    std::string comment = "";
};

// A table column without data: name, TFORM and unit (empty: no TUNIT).
struct ColumnFormat {
    std::string name;
    std::string form;
    std::string unit = "";
};

// A table column with its data: doubles (form "1D", "1E", "1J", ...) or strings
// (form "20A"). Values of a vector column run on from row to row.
struct Column {
    std::string name;
    std::string form;
    std::vector<double> values;
    std::vector<std::string> strings = {};
    std::string unit = "";
};

// Every failure throws std::runtime_error naming the file and what failed.
// Keywords, COMMENT cards, columns and cells go to the HDU made last.
class FitsWriter {
public:
    // Creates the file, replacing any file at `path`.
    explicit FitsWriter(const std::string& path);
    // Closes the file if close() was not called. A failure of that close is
    // reported on stderr, unless an exception is already on its way.
    ~FitsWriter();
    FitsWriter(const FitsWriter&) = delete;
    FitsWriter& operator=(const FitsWriter&) = delete;

    // An empty primary HDU (no data) with the given keywords.
    FitsWriter& emptyPrimary(const std::vector<Keyword>& keywords = {});
    // A 2-D image HDU (primary when first) of naxis1 x naxis2 pixels, stored
    // with the given BITPIX (-64 double, -32 float, 32 long, 16 short).
    // REQUIRES: pixels is empty (no data written) or holds naxis1 * naxis2 values.
    FitsWriter& image(long naxis1, long naxis2, const std::vector<double>& pixels,
                      const std::vector<Keyword>& keywords = {}, int bitpix = DOUBLE_IMG);
    // A binary table extension with its data, then the keywords.
    FitsWriter& table(const std::string& extname, const std::vector<Column>& columns,
                      const std::vector<Keyword>& keywords = {});
    // A binary table extension of no rows yet, to fill with column() and cell().
    FitsWriter& emptyTable(const std::string& extname, const std::vector<ColumnFormat>& columns);

    // A keyword, replacing one of the same name in the HDU. An empty comment writes none.
    void text(const std::string& name, const std::string& value, const std::string& comment = "");
    void real(const std::string& name, double value, const std::string& comment = "");
    void integer(const std::string& name, long value, const std::string& comment = "");
    void logical(const std::string& name, bool value, const std::string& comment = "");
    void keywords(const std::vector<Keyword>& keywords);
    void comment(const std::string& text);
    // A header card of up to 80 characters, written as it is.
    void record(const std::string& card);

    // A whole column (colnum counts from 1), from row 1.
    void column(int colnum, const std::vector<double>& values);
    void column(int colnum, const std::vector<std::string>& values);
    // One cell of a vector or variable-length column.
    void cell(int colnum, long row, const std::vector<double>& values);
    void cell(int colnum, long row, const std::vector<std::string>& values);

    // CHECKSUM and DATASUM in every HDU written so far.
    void checksums();

    // Closes the file; throws when CFITSIO could not finish writing it.
    void close();

private:
    void check(int status, const std::string& what) const;
    std::string describe(int status, const std::string& what) const;
    // Values from `row`, element 1 on; `what` names them in an error.
    void writeCells(int colnum, long row, const std::vector<double>& values, const std::string& what);
    void writeCells(int colnum, long row, const std::vector<std::string>& values,
                    const std::string& what);

    FitsFile file_;
    std::string path_;
};

#endif
