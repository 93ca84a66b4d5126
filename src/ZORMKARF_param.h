// Task parameters of zormkarf, read once through the parameter library.
#ifndef ZOR_ZORMKARF_PARAM_H
#define ZOR_ZORMKARF_PARAM_H

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

inline constexpr int kFileNameSize = 1025;  // file-name fields: 1024 characters + terminator
inline constexpr int kFlagSize = 2;         // yes/no fields: one character + terminator

struct MkarfParam {
    char logpropfile[kFileNameSize];
    char logfile[kFileNameSize];
    char stemout[kFlagSize];
    char inarffile[kFileNameSize];
    char outfile[kFileNameSize];
    char rmffile[kFileNameSize];
    char mirfile[kFileNameSize];
    char transmfile[kFileNameSize];
    char expofile[kFileNameSize];
    char psffile[kFileNameSize];
    char phafile[kFileNameSize];
    char vigfile[kFileNameSize];
    double srcx;
    double srcy;
    char psfflag[kFlagSize];
    int chatter;
    char clobber[kFlagSize];
    char history[kFlagSize];
    char extended[kFlagSize];  // Y: the ARF of an extended source
    double opticx;             // optical axis on the sky grid; negative: from the region map
    double opticy;
    // COUNTS, FLAT (in any letter case) or the file name of a weight image
    char weightmap[kFileNameSize];
    // The parameter file the library chose when the entry point opened it,
    // and which copy it was ("user" or "system"): the choice of the run, made
    // before the run itself refreshes the user copy.
    std::string parfile;
    std::string parcopy;
    // Every parameter the run read, under its name in the parameter file,
    // with its text as used, in the order of the file.
    std::vector<std::pair<std::string, std::string>> values_read;
};

extern MkarfParam mkarf_param;

// Reads every task parameter into mkarf_param from the parameter library as
// the entry point left it open (opened here with argc and argv when it is
// closed), and closes it, saving what was learned; 0, or 1 after a failure
// report.
int ReadParam(int argc, char** argv);

// Logs the parameter table at INFO to `category`; returns 0.
int displayParam(log4cpp::Category& category);

// Case-insensitive comparison of a parameter value with "Y", "N", "NONE", "CALDB".
bool valueIs(const char* value, const char* word);

// Chatter gates: the exact sets of levels at which a message is logged.
enum class Chatter {
    Progress,   // 2, 3, 4: progress lines, readers' notes, step-failure notes
    Detail,     // 3, 4: record counts, computed values, per-bin tables
    Boresight,  // 2, 4: the two boresight lines of the off-axis step
    Final       // 0: the writer's final output name
};
bool chatterAllows(Chatter gate);

// Logs "function : text" at `priority` in the task's category when `gate`
// allows it at the run's chatter level.
void logGated(Chatter gate, log4cpp::Priority::Value priority, const char* function,
              const std::string& text);

// A note of the run: "function : text" at ERROR where the Progress gate
// allows it, and a note line in the run record at every chatter.
void logNote(const char* function, const std::string& text);

// A failure that by contract makes no failure report (no CRIT line, no
// marker in error.txt): its reason is a note (logNote), and 1 is returned
// for the step to end with.
int quietFailure(const char* function, const std::string& why);

#endif
