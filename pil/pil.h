/*
 * Parameter interface library: IRAF-style parameter files, command-line
 * overrides, typed reads with range, enumeration and file-access checks,
 * terminal prompts and write-back of learned values.
 *
 * Every function returns 0 on success or a negative code between -3000 and
 * -3039 (see PIL_err_handler for the message of a code). Text results are at
 * most PIL_LINESIZE - 1 characters and need a caller buffer of PIL_LINESIZE
 * bytes. The interface has C linkage so that C and Fortran hosts can link it.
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

/* One line of a parameter file as PILGetParameter hands it out; the texts stay
 * owned by the library's table. */
typedef struct PILParamEntry {
  const char *line, *name, *type, *mode, *value, *min, *max, *prompt;
  unsigned int type_code, mode_bits, type_flags, modified, kind;
  int reprompt;
} PILParamEntry;

typedef int (*PILLoggerFn)(char *message);
typedef int (*PILRootNameFn)(char *name);
typedef int (*PILFileAccessFn)(const char *path, const char *mode);

/* Life cycle and command line. */
int PILInit(int argc, char **argv);
int PILClose(int status);
int PILSetModuleName(const char *name);
int PILSetModuleVersion(const char *version);
int PILReloadParameters(void);
int PILFlushParameters(void);
int PILVerifyCmdLine(void);
int PILSetLoggerFunction(PILLoggerFn function);
int PILLockPFile(void);
int PILUnlockPFile(void);
const char *PIL_err_handler(int code);
int PIL_log_error(const char *context, int code);

/* Typed reads: prompt when the mode asks, check, hand the value back. */
int PILGetBool(const char *name, int *result);
int PILGetInt(const char *name, int *result);
int PILGetReal(const char *name, double *result);
int PILGetReal4(const char *name, float *result);
int PILGetString(const char *name, char *result);
int PILGetFname(const char *name, char *result);
int PILGetDOL(const char *name, char *result);
int PILGetAsString(const char *name, char *result);

/* Typed puts: check, store and mark the value for learning; never prompt. */
int PILPutBool(const char *name, int value);
int PILPutInt(const char *name, int value);
int PILPutReal(const char *name, double value);
int PILPutString(const char *name, const char *value);
int PILPutFname(const char *name, const char *value);

/* Prompting and file checks. */
int PILOverrideQueryMode(int mode);
int PILGetQueryMode(void);
int PILSetReprompt(const char *name, int flag);
int PILSetRootNameFunction(PILRootNameFn function);
int PILSetFileAccessFunction(PILFileAccessFn function);
int PIL_cfitsio_root_name(char *name);

/* Vectors kept in one string parameter, blank separated. */
int PILGetIntVector(const char *name, int n, int *result);
int PILGetIntVarVector(const char *name, int *n, int *result);
int PILGetRealVector(const char *name, int n, double *result);
int PILGetRealVarVector(const char *name, int *n, double *result);
int PILGetReal4Vector(const char *name, int n, float *result);
int PILGetReal4VarVector(const char *name, int *n, float *result);
int PILCheckIntVector(const char *text, int n, int *result);
int PILCheckIntVarVector(const char *text, int *n, int *result);
int PILCheckRealVector(const char *text, int n, double *result);
int PILCheckRealVarVector(const char *text, int *n, double *result);
int PILCheckReal4Vector(const char *text, int n, float *result);
int PILCheckReal4VarVector(const char *text, int *n, float *result);

/* Table services and settings. */
int PILGetNumParameters(int *count);
int PILGetParameter(int index, PILParamEntry *entry, int *minmax, void *min, void *max);
int PILGetParFilename(char **path);
int PILSetReadlinePromptMode(int mode);
int PILSetCmndArgMode(int mode);

/* Argument list for hosts that cannot pass argc/argv (Fortran 90). */
int PILF90AddArg(const char *text);
int PILF90DeleteArgs(void);
int PILF90Init(void);
int PILF90Close(int status);

#ifdef __cplusplus
}
#endif

#endif
