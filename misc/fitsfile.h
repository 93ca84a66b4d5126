// Ownership of an open CFITSIO file, and the checks a file from outside gets
// before CFITSIO or a reader acts on what its headers claim.
#ifndef ZOR_FITSFILE_H
#define ZOR_FITSFILE_H

#include <fitsio.h>

#include <memory>
#include <string>

struct FitsCloser {
    void operator()(fitsfile* file) const {
        int status = 0;
        ffclos(file, &status);
    }
};
using FitsFile = std::unique_ptr<fitsfile, FitsCloser>;

// Closes the file now and returns the CFITSIO status of the close.
inline int closeFits(FitsFile& file) {
    int status = 0;
    if (file) ffclos(file.release(), &status);
    return status;
}

// Why the headers of the FITS file at `path` cannot be handed to CFITSIO, or
// "" when they can. CFITSIO 4.2 acts on two header claims before it checks
// them: it copies an unquoted TTYPEn value of 70 characters or more into a
// 70-byte column name (the fortified C library then aborts the process), and
// it allocates a column descriptor for every field TFIELDS declares. Every
// header is walked, from the first to the last that starts inside the file
// (a last block cut short included).
// A file that does not start with a FITS primary header is not examined.
// openInputFits() (inputfile.h) runs it on every input before opening it.
std::string headerHazard(const std::string& path);

// REQUIRES: `file` is open at an HDU.
// True when the data that the HDU's header declares (table rows and heap, or
// image pixels) lie inside the file, so that a row count or an axis length can
// be trusted to size an allocation.
bool hduDataInFile(fitsfile* file);

#endif
