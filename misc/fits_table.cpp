/*
 * Wraps one CFITSIO file for table reads. open moves to the first listed extension that is found,
 * and the other calls read column numbers, row counts and cells of that HDU. Each call uses its
 * own status and gives 0 or false on failure.
 */
#include "fits_table.h"

FitsTable::Opened FitsTable::open(const char* name, InputName kind,
                                  const std::vector<const char*>& extensions) {
    extension_ = nullptr;
    if (openInputFits(file_, name, kind, cause_) != 0) return Opened::NotOpened;
    cause_.clear();
    for (const char* extension : extensions) {
        // Each try starts from a fresh status, because CFITSIO skips any call that is entered with
        // a nonzero status.
        int status = 0;
        if (ffmnhd(file_.get(), ANY_HDU, const_cast<char*>(extension), 0, &status) == 0) {
            extension_ = extension;
            return Opened::Yes;
        }
    }
    // The messages of the failed moves are cleared from CFITSIO's stack before the reason is
    // built.
    ffcmsg();
    cause_ = extensionFailureReason(file_.get(), extensions);
    return Opened::NoExtension;
}

int FitsTable::column(const char* name, int caseMatch) const {
    int number = 0;
    int status = 0;
    if (ffgcno(file_.get(), caseMatch, const_cast<char*>(name), &number, &status) != 0) return 0;
    return number;
}

bool FitsTable::rows(long long& count) const {
    LONGLONG rows = 0;
    int status = 0;
    if (ffgnrwll(file_.get(), &rows, &status) != 0) return false;
    count = rows;
    return true;
}

bool FitsTable::scalar(int column) const {
    int type = 0, status = 0;
    LONGLONG repeat = 0, width = 0;
    // True only for a column with a positive type code whose cells each hold exactly one element.
    // CFITSIO marks a variable-length column with a negative type, so such a column fails.
    return ffgtclll(file_.get(), column, &type, &repeat, &width, &status) == 0 && type > 0 &&
           repeat == 1;
}

bool FitsTable::cell(int column, long long row, double& value) const {
    int status = 0;
    return ffgcv(file_.get(), TDOUBLE, column, row, 1, 1, nullptr, &value, nullptr, &status) == 0;
}

bool FitsTable::cells(int column, long long count, double* out) const {
    int status = 0;
    return ffgcv(file_.get(), TDOUBLE, column, 1, 1, count, nullptr, out, nullptr, &status) == 0;
}

bool FitsTable::text(int column, long long row, char* text) const {
    int status = 0;
    return ffgcvs(file_.get(), column, row, 1, 1, const_cast<char*>(""), &text, nullptr,
                  &status) == 0;
}

int FitsTable::close() { return closeFits(file_); }
