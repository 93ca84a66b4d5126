// Opening of the task's FITS inputs, and the record of the files opened.
#ifndef ZOR_INPUTFILE_H
#define ZOR_INPUTFILE_H

#include "fitsfile.h"

#include <string>

// How an input's name is read: a name the user gave may carry the library's
// extended syntax ([ext] and filters); a path read from the calibration
// index is a plain file name, taken letter for letter.
enum class InputName { Extended, Plain };

// Opens an input read-only. A name that is no regular file (a directory, a
// pipe, a device, standard input) is refused before it is opened, so that
// nothing can block or be misread; so is an extended name of the copy form
// file(copy) or with a leading "!", which would make the library write a file.
// Returns 0 with `file` set, or non-zero: the library's status, or -1 for a
// refused name. On failure `cause` completes an "Error Opening ... File"
// message: why a name that would write is refused, or the reason the file
// cannot be opened (openFailureReason(), or the header hazard found).
// Every file opened is recorded for sameAsRunFile().
int openInputFits(FitsFile& file, const char* name, InputName kind, std::string& cause);

// Records a non-FITS file that the run reads (it need not exist).
void noteInputFile(const std::string& path);

// Records a file that the run itself reads or writes besides its inputs
// (parameter files, logs, error.txt); `role` names it in a message, such as
// "log file". The file need not exist yet.
void noteRunFile(const std::string& role, const std::string& path);

// When `path` is, or would be created as, one of the recorded files (the
// same device and inode, links followed; for a missing file the same
// directory and name): "the <role> <name>" of the first such file, for
// instance "the input rmf.fits". Empty otherwise.
std::string sameAsRunFile(const std::string& path);

#endif
