// The library-wide state of the parameter library and its failure details.
#include "table.h"

#include <string>

namespace pil {

PILParamTable PILDefaultPFile;
std::string PILModuleName, PILModuleVersion, PILUsrPFile, PILSysPFile, PILLastNotFoundName;
PILLoggerFn PILLoggerFunction = nullptr;
// Prompting starts on; readFlag treats a query mode of 0 as being unable to ask again.
int PILQueryMode = 1;
int PILRunMode = 0;
int PILServerState = 1;
std::optional<std::string> PILEmptyStringTemplate;
PILRootNameFn PILRootFnameFunction = PIL_cfitsio_root_name;
PILFileAccessFn sPILFileAccessFunction = nullptr;
// A string type, zero length and fixed mode are the resting state that vector_read restores after
// each vector read.
int PILVectorType = PIL_TYPE_STRING;
int PILVectorLen = 0;
int PILVectorVarMode = 0;
int PILReadlinePromptMode = 0;
int PILCmndArgMode = 0;
int PILF90argc = 0;
std::vector<std::string> PILF90argv;
// Each thread keeps the detail of its own last failure.
thread_local std::string PILErrorDetail;
int PILUnattended = 0;
int PILChosenCopy = 0, PILChoiceReason = 0;

const PILTypeName PIL_ttab[] = {
    {PIL_TYPE_BOOL, "boolean"}, {PIL_TYPE_INT, "integer"},  {PIL_TYPE_REAL, "real8  "},
    {PIL_TYPE_STRING, "string "}, {PIL_TYPE_FNAME, "filenam"}, {PIL_TYPE_STRUCT, "structr"},
    {PIL_TYPE_IMCUR, "imgcrsr"}, {PIL_TYPE_GCUR, "gphcrsr"},  {PIL_TYPE_D, "D"},
    {PIL_TYPE_G, "G"},           {PIL_TYPE_UNKNOWN, " -\?\?\?- "},
};

// For example, a 2500-character text with the default limit keeps its first 1999 characters;
// shorter texts come back as they are.
std::string PIL_cut(const std::string& text, std::size_t limit) {
    return text.size() > limit ? text.substr(0, limit) : text;
}

int PIL_fail(int code, const std::string& detail) {
    // If copying the detail throws, the detail is emptied instead, so the code is still returned
    // and no exception leaves.
    try {
        PILErrorDetail = detail;
    } catch (...) {
        PILErrorDetail.clear();
    }
    return code;
}

const char* PIL_control_character(const std::string& text) {
    // Only the first of the three characters is named. Because a std::string may hold NUL, an
    // embedded one is found too.
    for (char c : text) {
        if (c == '\n') return "a newline";
        if (c == '\r') return "a carriage return";
        if (c == '\0') return "a NUL byte";
    }
    return nullptr;
}

}  // namespace pil
