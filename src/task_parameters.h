// The parameters zormkarf reads from its parameter file, and the words its
// yes/no parameters take. Free of the task's other parts, so that the
// parameter tool checks values as the task does.
#ifndef ZOR_TASK_PARAMETERS_H
#define ZOR_TASK_PARAMETERS_H

#include <string>
#include <vector>

struct TaskParameter {
    const char* name;
    char type;  // the parameter file's type letter: f, s, r or i
    bool flag;  // a yes/no parameter (type s), checked with flagValue
    // A parameter that a parameter file of an earlier version lacks: the task
    // then takes its default, so the file is sound without it.
    bool optional = false;
};

// Every parameter the task reads, in the order of its parameter file; empty
// for a task other than zormkarf. `task` is a module name as the parameter
// library takes it ("zormkarf", "dir/zormkarf.par").
const std::vector<TaskParameter>& taskParameters(const std::string& task);

// What a file parameter's value names for a host that runs the task from
// another working directory: "input" a file the run reads and "output" the
// ARF, both relative to the working directory; "log" a name inside a logging
// directory; nullptr for a value that names no file. `words` are the values,
// in any letter case, that stand for no file (CALDB, NONE, ...).
struct FileUse {
    const char* role = nullptr;
    std::vector<std::string> words;
};
FileUse fileUse(const std::string& name);

// The value a yes/no parameter is taken as: Y, N, y and n as given; yes,
// true, no and false, in any letter case, as Y or N; nullptr for anything
// else.
const char* flagValue(const char* value);

// The words flagValue takes for yes (Y, yes, true) or for no (N, no,
// false), each in any letter case.
const std::vector<std::string>& flagWords(bool yes);

// The task's own refusals of values that the parameter library accepts, as
// its messages say them: a word that is no yes/no word, a value longer than
// its field, a log file name that would lead out of its directory (logfile
// in ZORLOGPATH, logpropfile in ZORLOGPROPPATH). Each gives "" for a value
// it does not refuse.
std::string flagRefusal(const std::string& name, const std::string& value);
// "Error Reading NAME Parameter": the report of a parameter that cannot be read.
std::string readFailure(const std::string& name);
std::string lengthRefusal(const std::string& name, std::size_t length, std::size_t allowed);
std::string logNameRefusal(const std::string& name, const std::string& value);
// The library reads nan and inf as numbers; no position or axis is one.
std::string finiteRefusal(const std::string& name, double value);

#endif
