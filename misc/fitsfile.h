// Ownership of an open CFITSIO file.
#ifndef ZOR_FITSFILE_H
#define ZOR_FITSFILE_H

#include <fitsio.h>

#include <memory>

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

#endif
