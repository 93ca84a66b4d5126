/*
 * A thin wrapper over the short-name CFITSIO routines that writes one FITS file. The constructor
 * creates the file; emptyPrimary, image, emptyTable and table each create an HDU; keyword, column
 * and cell writes then go to whichever HDU was created last. Each call starts from a zero status,
 * and check turns any CFITSIO error into a runtime_error carrying the path and CFITSIO's message.
 * close reports a failure to close by throwing, while the destructor can only log it.
 */
#include "fits_writer.h"

#include <exception>
#include <iostream>
#include <stdexcept>

namespace {

// CFITSIO takes no const pointers, though it only reads what it writes out.
char* chars(const std::string& text) { return const_cast<char*>(text.c_str()); }

const char* commentOrNone(const std::string& comment) {
    // An empty comment is passed as a null pointer rather than as an empty string.
    return comment.empty() ? nullptr : comment.c_str();
}

std::string cannotWriteCell(int colnum, long row) {
    return "cannot write row " + std::to_string(row) + " of column " + std::to_string(colnum);
}

}  // namespace

FitsWriter::FitsWriter(const std::string& path) : path_(path) {
    fitsfile* raw = nullptr;
    int status = 0;
    // The leading "!" tells CFITSIO to overwrite a file that already exists at the path.
    ffinit(&raw, ("!" + path).c_str(), &status);
    // The handle is handed to file_ before check can throw, so whatever was opened is owned by the
    // member.
    file_.reset(raw);
    check(status, "cannot create the file");
}

FitsWriter::~FitsWriter() {
    // Returns early when file_ holds no handle.
    if (!file_) return;
    const int status = closeFits(file_);
    // Destructors must not throw, so the error is only printed, and only when no exception is
    // already unwinding.
    if (status != 0 && std::uncaught_exceptions() == 0)
        std::cerr << describe(status, "cannot close the file") << '\n';
}

void FitsWriter::close() { check(closeFits(file_), "cannot close the file"); }

std::string FitsWriter::describe(int status, const std::string& what) const {
    // FLEN_STATUS is CFITSIO's size for the status text that ffgerr fills in.
    char text[FLEN_STATUS] = "";
    ffgerr(status, text);
    return path_ + ": " + what + " (" + text + ")";
}

void FitsWriter::check(int status, const std::string& what) const {
    if (status != 0) throw std::runtime_error(describe(status, what));
}

FitsWriter& FitsWriter::emptyPrimary(const std::vector<Keyword>& keywords) {
    int status = 0;
    // BYTE_IMG with no axes makes a primary HDU with a header and no data.
    ffcrim(file_.get(), BYTE_IMG, 0, nullptr, &status);
    check(status, "cannot create the primary HDU");
    this->keywords(keywords);
    return *this;
}

FitsWriter& FitsWriter::image(long naxis1, long naxis2, const std::vector<double>& pixels,
                              const std::vector<Keyword>& keywords, int bitpix) {
    int status = 0;
    long axes[2] = {naxis1, naxis2};
    ffcrim(file_.get(), bitpix, 2, axes, &status);
    // Without pixels the image keeps its axes but gets no data; otherwise the doubles are written
    // from element 1 and converted to the image's bitpix type.
    if (!pixels.empty()) {
        ffppr(file_.get(), TDOUBLE, 1, static_cast<LONGLONG>(pixels.size()),
              const_cast<double*>(pixels.data()), &status);
    }
    check(status, "cannot write the image");
    this->keywords(keywords);
    return *this;
}

FitsWriter& FitsWriter::emptyTable(const std::string& extname,
                                   const std::vector<ColumnFormat>& columns) {
    // These pointers point into the caller's strings, which must stay alive until ffcrtb returns.
    std::vector<char*> names, forms, units;
    for (const ColumnFormat& c : columns) {
        names.push_back(chars(c.name));
        forms.push_back(chars(c.form));
        units.push_back(chars(c.unit));
    }
    int status = 0;
    // The table starts with no rows; writing the columns adds them.
    ffcrtb(file_.get(), BINARY_TBL, 0, static_cast<int>(columns.size()), names.data(),
           forms.data(), units.data(), extname.c_str(), &status);
    check(status, "cannot create the table " + extname);
    return *this;
}

FitsWriter& FitsWriter::table(const std::string& extname, const std::vector<Column>& columns,
                              const std::vector<Keyword>& keywords) {
    std::vector<ColumnFormat> formats;
    for (const Column& c : columns) formats.push_back({c.name, c.form, c.unit});
    emptyTable(extname, formats);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int colnum = static_cast<int>(i) + 1;
        // Strings take precedence over values; a column with neither is left without data.
        if (!columns[i].strings.empty()) {
            column(colnum, columns[i].strings);
        } else if (!columns[i].values.empty()) {
            column(colnum, columns[i].values);
        }
    }
    this->keywords(keywords);
    return *this;
}

void FitsWriter::text(const std::string& name, const std::string& value,
                      const std::string& comment) {
    int status = 0;
    ffukys(file_.get(), name.c_str(), value.c_str(), commentOrNone(comment), &status);
    check(status, "cannot write " + name);
}

void FitsWriter::real(const std::string& name, double value, const std::string& comment) {
    int status = 0;
    ffukyd(file_.get(), name.c_str(), value, -15, commentOrNone(comment), &status);
    check(status, "cannot write " + name);
}

void FitsWriter::integer(const std::string& name, long value, const std::string& comment) {
    int status = 0;
    ffukyj(file_.get(), name.c_str(), value, commentOrNone(comment), &status);
    check(status, "cannot write " + name);
}

void FitsWriter::logical(const std::string& name, bool value, const std::string& comment) {
    int status = 0;
    ffukyl(file_.get(), name.c_str(), value ? 1 : 0, commentOrNone(comment), &status);
    check(status, "cannot write " + name);
}

void FitsWriter::keywords(const std::vector<Keyword>& keywords) {
    // Anything that is not a string, double or long is read as bool.
    for (const Keyword& k : keywords) {
        if (auto* s = std::get_if<std::string>(&k.value)) {
            text(k.name, *s, k.comment);
        } else if (auto* d = std::get_if<double>(&k.value)) {
            real(k.name, *d, k.comment);
        } else if (auto* l = std::get_if<long>(&k.value)) {
            integer(k.name, *l, k.comment);
        } else {
            logical(k.name, std::get<bool>(k.value), k.comment);
        }
    }
}

void FitsWriter::comment(const std::string& text) {
    int status = 0;
    ffpcom(file_.get(), text.c_str(), &status);
    check(status, "cannot write a COMMENT");
}

void FitsWriter::record(const std::string& card) {
    int status = 0;
    ffprec(file_.get(), card.c_str(), &status);
    check(status, "cannot write the card " + card);
}

void FitsWriter::checksums() {
    int status = 0;
    int hdus = 0;
    ffthdu(file_.get(), &hdus, &status);
    // CHECKSUM and DATASUM are written for every HDU, which leaves the last one current; anything
    // written afterwards invalidates them. Once status is set, CFITSIO routines return at once, so
    // the first error is the one reported.
    for (int k = 1; k <= hdus; ++k) {
        ffmahd(file_.get(), k, nullptr, &status);
        ffpcks(file_.get(), &status);
    }
    check(status, "cannot write the checksums");
}

void FitsWriter::column(int colnum, const std::vector<double>& values) {
    // Writing starts at row 1, element 1, so for a scalar column each value fills the next row.
    writeCells(colnum, 1, values, "cannot write column " + std::to_string(colnum));
}

void FitsWriter::column(int colnum, const std::vector<std::string>& values) {
    writeCells(colnum, 1, values, "cannot write column " + std::to_string(colnum));
}

void FitsWriter::cell(int colnum, long row, const std::vector<double>& values) {
    writeCells(colnum, row, values, cannotWriteCell(colnum, row));
}

void FitsWriter::cell(int colnum, long row, const std::vector<std::string>& values) {
    writeCells(colnum, row, values, cannotWriteCell(colnum, row));
}

void FitsWriter::writeCells(int colnum, long row, const std::vector<double>& values,
                            const std::string& what) {
    int status = 0;
    // Values go from element 1 of the row on; CFITSIO converts them to the column's type, and
    // values past the row's repeat count continue into the following rows.
    ffpcl(file_.get(), TDOUBLE, colnum, row, 1, static_cast<LONGLONG>(values.size()),
          const_cast<double*>(values.data()), &status);
    check(status, what);
}

void FitsWriter::writeCells(int colnum, long row, const std::vector<std::string>& values,
                            const std::string& what) {
    std::vector<char*> cells;
    // The pointers point into values, which must outlive the write.
    for (const std::string& v : values) cells.push_back(chars(v));
    int status = 0;
    ffpcls(file_.get(), colnum, row, 1, static_cast<LONGLONG>(cells.size()), cells.data(), &status);
    check(status, what);
}
