// Ownership of an open CFITSIO file, and the checks a file from outside gets
// before CFITSIO or a reader acts on what its headers claim.
#ifndef ZOR_FITSFILE_H
#define ZOR_FITSFILE_H

#include <fitsio.h>

#include <memory>
#include <string>
#include <vector>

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

// What the read of a numeric keyword found.
enum class KeywordValue {
    Number,     // a number, in `value`
    Missing,    // no keyword of that name
    Undefined,  // the keyword has no value
    Logical,    // T or F, which CFITSIO alone would read as 1 or 0
    Text,       // a quoted text, which CFITSIO alone would read as the number it holds
    NotNumber,  // no number can be read from the value
    NotWhole,   // a number, but not the whole number asked for
    Unreadable  // any other failure of the read
};

struct NumericKeyword {
    KeywordValue kind = KeywordValue::Missing;
    double value = 0.0;
    std::string shown;  // the value as written, a text without its quotes
};

// REQUIRES: `file` is open at an HDU.
// The one read of a numeric keyword of the current header: a number, or why
// there is none. `whole` asks for a whole number within the range of a long.
// CFITSIO's error messages of the read are cleared.
NumericKeyword readNumericKeyword(fitsfile* file, const char* name, bool whole = false);

// REQUIRES: `file` is open at an HDU.
// The text of keyword `name` of the current header, without quotes and
// trailing blanks; false (CFITSIO's messages cleared) when it has none.
bool readTextKeyword(fitsfile* file, const char* name, std::string& value);

// Why a keyword read gave no number, in the two forms of a message:
// for Logical, Text and NotWhole the refusal that follows the value and the
// file ("is a logical value, not a number"); for the others the reason that
// follows an "Error Reading keyword" message, " (keyword not found)" and the
// like. "" for a number.
std::string keywordRefusal(const NumericKeyword& read);
std::string keywordReason(const NumericKeyword& read);
// The failure report's message of a keyword `name` of `file` that gave no
// number: "Value 'T' of keyword NAME in FILE File is a logical value, not a
// number" for a refusal, else "Error Reading keyword NAME inFILE File" and
// the reason (the missing blank is the message's own).
std::string keywordFailureMessage(const char* name, const NumericKeyword& read, const std::string& file);

// The same reasons for the CFITSIO `status` of a failed read of a text
// keyword: " (keyword not found)", " (keyword has no value)", or "".
std::string textKeywordReason(int status);
// True for the kinds that keywordRefusal() words.
bool isRefusal(const NumericKeyword& read);

// Reasons added after a failure report of a file, each " (...)", established
// from the file itself: "" when nothing more can be said.

// REQUIRES: `path` is the name of the file on disk; `status` is CFITSIO's
// status of the failed open.
// " (no such file)", " (a directory)", " (not a regular file)",
// " (permission denied)", " (a name too long for the file system)",
// " (an empty file)", " (not a FITS file)" (the file
// does not start with the card SIMPLE = T), " (the file ends inside its
// first header)", or CFITSIO's text for `status`.
std::string openFailureReason(const std::string& path, int status);

// REQUIRES: `file` is open; none of `names` could be moved to.
// " (no extension named X)" (or "X or Y" for several names) when every HDU
// of the file was read, else what ended the walk: " (the file ends inside
// HDU n)" or " (HDU n cannot be read)". The file is left at its first HDU.
std::string extensionFailureReason(fitsfile* file, const std::vector<const char*>& names);

#endif
