/*
 * Parameter interface library: IRAF-style parameter files, command-line
 * overrides, typed reads with range, enumeration and file-access checks,
 * terminal prompts and write-back of learned values.
 *
 * Every function returns 0 on success or a negative code between -3000 and
 * -3039 (see PIL_err_handler for the message of a code). Text results are at
 * most PIL_LINESIZE - 1 characters and need a caller buffer of PIL_LINESIZE
 * bytes. The interface has C linkage so that C and Fortran hosts can link it.
 *
 * Threads. The library holds one parameter table and one set of settings per
 * process, so every call on them (life cycle, reads, puts, settings, vector
 * reads, table services, the logger) must come from one thread at a time: a
 * host with several threads serialises them itself, for example under one
 * mutex. Each thread has its own failure detail: PILGetErrorDetail describes
 * the last failing call made by the calling thread, and may run at any time,
 * beside calls of other threads. PIL_err_handler, PIL_cfitsio_root_name and
 * the PILCheck...Vector checkers touch no state and may also run at any time.
 */
#ifndef ZOR_PIL_H
#define ZOR_PIL_H

#ifdef __cplusplus
extern "C" {
#endif

enum { PIL_LINESIZE = 2000 };

/* Error codes. */
enum {
  PIL_OK = 0,
  PIL_NUL_PTR = -3000,
  PIL_BAD_ARG = -3001,
  PIL_NO_MEM = -3002,
  PIL_NO_FILE = -3003,
  PIL_ERR_FREAD = -3004,
  PIL_ERR_FWRITE = -3005,
  PIL_EOS = -3006,
  PIL_BAD_NAME = -3007,
  PIL_BAD_TYPE = -3008,
  PIL_BAD_MODE = -3009,
  PIL_BAD_LINE = -3010,
  PIL_NOT_IMPLEMENTED = -3011,
  PIL_FILE_NOT_EXIST = -3012,
  PIL_FILE_EXISTS = -3013,
  PIL_FILE_NO_RD = -3014,
  PIL_FILE_NO_WR = -3015,
  PIL_LINE_BLANK = -3016,
  PIL_LINE_COMMENT = -3017,
  PIL_LINE_ERROR = -3018,
  PIL_NOT_FOUND = -3019,
  PIL_PFILES_TOO_LONG = -3020,
  PIL_PFILES_FORMAT = -3021,
  PIL_LOCK_FAILED = -3022,
  PIL_BOGUS_CMDLINE = -3023,
  PIL_NO_LOGGER = -3024,
  PIL_LINE_TOO_MANY = -3025,
  PIL_LINE_TOO_FEW = -3026,
  PIL_LINE_UNMATCHED = -3027,
  PIL_LINE_NO_LF = -3028,
  PIL_LINE_EXTRA_SPACES = -3029,
  PIL_BAD_VAL_BOOL = -3030,
  PIL_BAD_VAL_INT = -3031,
  PIL_BAD_VAL_REAL = -3032,
  PIL_BAD_VAL_INT_VAR_VECTOR = -3033,
  PIL_BAD_VAL_INT_VECTOR = -3034,
  PIL_BAD_VAL_REAL_VAR_VECTOR = -3035,
  PIL_BAD_VAL_REAL_VECTOR = -3036,
  PIL_OFF_RANGE = -3037,
  PIL_BAD_ENUM_VALUE = -3038,
  PIL_BAD_FILE_ACCESS = -3039
};

/* What a line of a parameter file is (PILParamEntry.kind): a parameter, an
 * empty line, a comment, a line with a bad name, type or mode, a line of
 * fewer than seven fields. */
enum { PIL_KIND_PARAM = 0, PIL_KIND_BLANK = 1, PIL_KIND_COMMENT = 2, PIL_KIND_BAD = 4, PIL_KIND_SHORT = 16 };

/* Mode bits (PILParamEntry.mode_bits): the file mode, hidden (asked only for
 * an invalid value; never takes a positional word), learned, asked for. */
enum { PIL_MODE_AUTO = 0x01, PIL_MODE_HIDDEN = 0x02, PIL_MODE_LEARN = 0x04, PIL_MODE_QUERY = 0x08 };

/* One line of a parameter file as PILGetParameter hands it out; the texts stay
 * owned by the library's table. */
typedef struct PILParamEntry {
  const char *line, *name, *type, *mode, *value, *min, *max, *prompt;
  unsigned int type_code, mode_bits, type_flags, modified, kind;
  int reprompt;
} PILParamEntry;

/* Receives each composed error message of the library; its result is passed on. */
typedef int (*PILLoggerFn)(char *message);
/* Reduces a file name in place to the name of the file on disk and classifies
 * it: 0 ordinary file, 1 empty name, 2 standard input, 3 standard output,
 * 4 a name beginning with '-'. */
typedef int (*PILRootNameFn)(char *name);
/* Answers a file test instead of the operating system: mode NULL asks whether
 * the file exists, "r" whether it is readable, "w" whether it is writable;
 * non-zero means yes. */
typedef int (*PILFileAccessFn)(const char *path, const char *mode);

/* ---- Life cycle and command line ---- */

/* Locates the parameter file (PFILES, module name), loads it and applies the
 * command line; argv[0] is the program path. */
int PILInit(int argc, char **argv);
/* Opens the task's parameter file for reading only, for a host that shows
 * the parameters without running the task: the file is located as PILInit
 * locates it, but no user copy is created or refreshed and no file is ever
 * written (PILClose writes nothing back). The table is the user copy when it
 * exists and is newer than the system copy, else the system copy. The
 * command line argv[1..argc-1] is applied to the table in memory as PILInit
 * applies it (a word it refuses fails the call); argv[0] names the module as
 * for PILInit. */
int PILInitReadOnly(int argc, char **argv);
/* As PILInitReadOnly, but the table is the one PILInit would load: a newer
 * user copy gives the system copy's lines with the user copy's values where
 * the definitions agree (what a run starts from). */
int PILInitReadOnlyAsLoaded(int argc, char **argv);
/* The reason of the last failure of PILInit, PILInitReadOnly, a read, a put
 * or PILGetLineStatus made by the calling thread, in words: the offending
 * file, line, word or parameter name (for example "unknown parameter
 * chater"). Empty text when the last of these calls succeeded or has no more
 * to say than its code. The text belongs to the calling thread and stays
 * valid until that thread makes the next of these calls. */
const char *PILGetErrorDetail(void);
/* Closes the library: status 0 first writes learned values back, any other
 * status discards all changes. */
int PILClose(int status);
/* Names the parameter file independently of the program path (call before PILInit). */
int PILSetModuleName(const char *name);
/* Records a free version text ("version unspecified" for NULL). */
int PILSetModuleVersion(const char *version);
/* Reads the parameter file again, discarding unsaved changes. */
int PILReloadParameters(void);
/* Writes learned values back now, if any changed. */
int PILFlushParameters(void);
/* 0 when every name on the command line is a parameter, else -3023 (reported). */
int PILVerifyCmdLine(void);
/* Sets the function that receives error reports; PILInit and PILClose clear it. */
int PILSetLoggerFunction(PILLoggerFn function);
/* No file locking is done: both return 0. */
int PILLockPFile(void);
int PILUnlockPFile(void);
/* The message of an error code, or NULL for a code outside -3000..-3039. */
const char *PIL_err_handler(int code);
/* Reports "context : message" through the logger (-3024 when none is set). */
int PIL_log_error(const char *context, int code);

/* ---- Typed reads: prompt when the mode asks, check, hand the value back ---- */

int PILGetBool(const char *name, int *result);      /* boolean parameter: 1 or 0 */
int PILGetInt(const char *name, int *result);       /* integer parameter */
int PILGetReal(const char *name, double *result);   /* real parameter */
int PILGetReal4(const char *name, float *result);   /* real parameter, rounded to float */
int PILGetString(const char *name, char *result);   /* string parameter, PIL_LINESIZE buffer */
int PILGetFname(const char *name, char *result);    /* file-name parameter, trimmed */
int PILGetDOL(const char *name, char *result);      /* string parameter, trimmed */
int PILGetAsString(const char *name, char *result); /* the stored text of any parameter */

/* ---- Typed puts: check, store and mark the value for learning; never prompt ---- */

int PILPutBool(const char *name, int value);
int PILPutInt(const char *name, int value);
int PILPutReal(const char *name, double value);
int PILPutString(const char *name, const char *value);
int PILPutFname(const char *name, const char *value);

/* ---- Prompting and file checks ---- */

/* 1 (initial) allows prompting, 0 never prompts and never retries. */
int PILOverrideQueryMode(int mode);
int PILGetQueryMode(void);
/* Unattended runs: with flag 1 nothing is ever asked at the terminal. A read
 * that would prompt (a query parameter not given on the command line, a
 * forced prompt, an invalid value) fails at once with PIL_ERR_FREAD, as if
 * standard input had ended, and PILGetErrorDetail names the parameter and
 * what it needs. Flag 0 (initial) prompts as the query mode says; other
 * flags give PIL_BAD_ARG. The setting outlives PILClose. */
int PILSetUnattended(int flag);
int PILGetUnattended(void);
/* A non-zero flag makes the next read of the parameter prompt once. */
int PILSetReprompt(const char *name, int flag);
/* Sets the root-name function (initially PIL_cfitsio_root_name; NULL: names are tested whole). */
int PILSetRootNameFunction(PILRootNameFn function);
/* Sets a function that answers the file tests (NULL: the operating system answers). */
int PILSetFileAccessFunction(PILFileAccessFn function);
/* The default root-name function: CFITSIO's extended file-name syntax. */
int PIL_cfitsio_root_name(char *name);

/* ---- Vectors kept in one string parameter, white-space separated ---- */

/* Exactly n integers; a malformed vector is an invalid value (asked for again). */
int PILGetIntVector(const char *name, int n, int *result);
/* At most *n integers; *n receives the count read. */
int PILGetIntVarVector(const char *name, int *n, int *result);
/* Exactly n reals. */
int PILGetRealVector(const char *name, int n, double *result);
/* At most *n reals; *n receives the count read. */
int PILGetRealVarVector(const char *name, int *n, double *result);
/* Exactly n single-precision reals. */
int PILGetReal4Vector(const char *name, int n, float *result);
/* At most *n single-precision reals; *n receives the count read. */
int PILGetReal4VarVector(const char *name, int *n, float *result);
/* Checkers of a vector text (-3021 when malformed); result may be NULL to check only. */
int PILCheckIntVector(const char *text, int n, int *result);
int PILCheckIntVarVector(const char *text, int *n, int *result);
int PILCheckRealVector(const char *text, int n, double *result);
int PILCheckRealVarVector(const char *text, int *n, double *result);
int PILCheckReal4Vector(const char *text, int n, float *result);
int PILCheckReal4VarVector(const char *text, int *n, float *result);

/* ---- Table services and settings ---- */

/* Number of lines of the loaded file, comments and blank lines included. */
int PILGetNumParameters(int *count);
/* Line number index (0..count-1); minmax gets 0 (none), 1 (range: min and max,
 * PIL_LINESIZE bytes each, receive the limits as int, double or text) or 2
 * (enumeration). */
int PILGetParameter(int index, PILParamEntry *entry, int *minmax, void *min, void *max);
/* Whether line number index (0..count-1) of the loaded file can be used: 0
 * for a parameter line, a blank line or a comment; for a line that is not a
 * parameter the parser's code (PIL_BAD_NAME, PIL_BAD_TYPE, PIL_BAD_MODE or
 * PIL_LINE_TOO_FEW), PILGetErrorDetail then naming the line and its file
 * ("line 7 of /home/me/pfiles/task.par"). PIL_BAD_ARG for a bad index. */
int PILGetLineStatus(int index);
/* Points path at the user parameter file's path. */
int PILGetParFilename(char **path);
/* Points path at the system parameter file's path; PIL_NO_FILE when the task
 * has no system copy. */
int PILGetSysParFilename(char **path);
/* Which copy of the parameter file the open table holds, and why the library
 * chose it: *copy is PIL_COPY_USER (the user copy's values) or PIL_COPY_SYSTEM
 * (the system copy's, which PILInit first copies over the user copy), and
 * *reason PIL_CHOSEN_ONLY_COPY (the other copy does not exist),
 * PIL_CHOSEN_NEWER (modified later than the other, in whole seconds) or
 * PIL_CHOSEN_SAME_SECOND (both modified within the same whole second: the
 * system copy). PIL_BAD_ARG when no table is open. */
enum { PIL_COPY_USER = 1, PIL_COPY_SYSTEM = 2 };
enum { PIL_CHOSEN_ONLY_COPY = 1, PIL_CHOSEN_NEWER = 2, PIL_CHOSEN_SAME_SECOND = 3 };
int PILGetChosenCopy(int *copy, int *reason);
/* Stores a value given as text into a parameter of type b, i, r, s or f: the
 * text is converted to the parameter's type and checked as the typed put of
 * that type checks it (PIL_NOT_IMPLEMENTED for the other types), and the
 * value is saved by the next write-back whatever the parameter's mode (the
 * mode written in the file stays as it is). */
int PILPutLearnedText(const char *name, const char *text);
/* Stores 0 or 1; the mode does not change how prompts are read. */
int PILSetReadlinePromptMode(int mode);
/* 0 (initial) or 1: in mode 1 only the lenient command-line pass runs and
 * PILVerifyCmdLine checks every word. */
int PILSetCmndArgMode(int mode);

/* ---- Argument list for hosts that cannot pass argc/argv (Fortran 90) ---- */

/* Appends one word; the first word plays the program path. */
int PILF90AddArg(const char *text);
/* Forgets all words. */
int PILF90DeleteArgs(void);
/* PILInit with the words added so far. */
int PILF90Init(void);
/* PILClose, then PILF90DeleteArgs; the close's code wins when it failed. */
int PILF90Close(int status);

#ifdef __cplusplus
}
#endif

#endif
