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
// refused name. `cause` is set only for the refusal of a name that would
// write; it reads as an addition to an "Error Opening ... File" message.
// Every file opened is recorded for sameAsInput().
int openInputFits(FitsFile& file, const char* name, InputName kind, std::string& cause);

// Records a non-FITS file that the run reads (it need not exist).
void noteInputFile(const std::string& path);

// The name of the recorded input that is the same file (device and inode,
// links followed) as `path`; empty when there is none or `path` does not exist.
std::string sameAsInput(const std::string& path);

#endif
