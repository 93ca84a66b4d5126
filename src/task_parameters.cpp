/*
 * Holds the parameters the zormkarf task reads, how each file parameter is used and which special
 * words it takes, the yes and no words of flag parameters, and the messages that refuse bad
 * values. Each refusal function returns an empty string for a value that passes, so callers test
 * the result for emptiness.
 */
#include "task_parameters.h"

#include "pil.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

const std::vector<TaskParameter>& taskParameters(const std::string& task) {
    static const std::vector<TaskParameter> zormkarf = {
        {"phafile", 'f', false},    {"outfile", 'f', false},   {"logpropfile", 'f', false},
        {"logfile", 'f', false},    {"stemout", 's', true},    {"rmffile", 'f', false},
        {"inarffile", 'f', false},  {"mirfile", 'f', false},   {"transmfile", 'f', false},
        {"expofile", 'f', false},   {"psfflag", 's', true},    {"psffile", 'f', false},
        {"extended", 's', true, true}, {"opticx", 'r', false, true}, {"opticy", 'r', false, true},
        {"weightmap", 's', false, true},
        {"vigfile", 'f', false},    {"srcx", 'r', false},      {"srcy", 'r', false},
        {"chatter", 'i', false},    {"clobber", 's', true},    {"history", 's', true},
    };
    static const std::vector<TaskParameter> none;
    // Any directory part is dropped first, so "/some/dir/zormkarf.par" and "zormkarf" both give
    // the zormkarf table; any other name gives the empty one.
    std::string module = task.substr(task.rfind('/') == std::string::npos ? 0 : task.rfind('/') + 1);
    // The suffix is removed only from a longer name, so ".par" alone stays as it is.
    if (module.size() > 4 && module.compare(module.size() - 4, 4, ".par") == 0) module.resize(module.size() - 4);
    return module == "zormkarf" ? zormkarf : none;
}

FileUse fileUse(const std::string& name) {
    static const struct {
        const char* name;
        FileUse use;
    } uses[] = {
        {"phafile", {"input", {}}},         {"outfile", {"output", {}}},
        {"logpropfile", {"log", {}}},       {"logfile", {"log", {}}},
        {"rmffile", {"input", {"CALDB"}}},  {"inarffile", {"input", {"NONE", "CALDB"}}},
        {"mirfile", {"input", {"CALDB"}}},  {"transmfile", {"input", {"CALDB"}}},
        {"expofile", {"input", {"NONE"}}},  {"psffile", {"input", {"CALDB"}}},
        {"weightmap", {"input", {"COUNTS", "FLAT"}}}, {"vigfile", {"input", {"CALDB"}}},
    };
    // Names are matched without regard to case.
    for (const auto& entry : uses)
        if (strcasecmp(entry.name, name.c_str()) == 0) return entry.use;
    // A name that is not in the table gets a default-constructed FileUse.
    return {};
}

const std::vector<std::string>& flagWords(bool yes) {
    static const std::vector<std::string> yesWords = {"Y", "yes", "true"};
    static const std::vector<std::string> noWords = {"N", "no", "false"};
    return yes ? yesWords : noWords;
}

const char* flagValue(const char* value) {
    // Y and N come back as given, in their own case, so "y" stays "y".
    if (strcasecmp(value, "Y") == 0 || strcasecmp(value, "N") == 0) return value;
    // Every other word of flagWords maps to "Y" or "N" without regard to case: "TRUE" gives "Y"
    // and "no" gives "N".
    for (const bool yes : {true, false})
        for (const std::string& word : flagWords(yes))
            if (strcasecmp(value, word.c_str()) == 0) return yes ? "Y" : "N";
    // Any other word, the empty one included, gives null, which flagRefusal turns into a refusal.
    return nullptr;
}

std::string flagRefusal(const std::string& name, const std::string& value) {
    return flagValue(value.c_str()) ? "" : value + " is not valid value for " + name + " Parameter";
}

std::string readFailure(const std::string& name) { return "Error Reading " + name + " Parameter"; }

std::string lengthRefusal(const std::string& name, std::size_t length, std::size_t allowed) {
    // A length equal to the allowed one passes: with 255 allowed, 255 characters give an empty
    // string.
    if (length <= allowed) return "";
    // The library hands out at most PIL_LINESIZE - 1 characters of a value,
    // so a value of that length is said to be at least that long.
    if (length >= PIL_LINESIZE - 1)
        return "Value of " + name + " Parameter is longer than the " + std::to_string(allowed) +
               " allowed: at least " + std::to_string(PIL_LINESIZE - 1) +
               " characters, as many as the parameter library takes";
    return "Value of " + name + " Parameter is " + std::to_string(length) + " characters long, longer than the " +
           std::to_string(allowed) + " allowed";
}

std::string logNameRefusal(const std::string& name, const std::string& value) {
    // Only logfile and logpropfile are checked; any other name passes whatever its value.
    const char* directory = name == "logfile" ? "ZORLOGPATH" : name == "logpropfile" ? "ZORLOGPROPPATH" : nullptr;
    if (!directory || (value.find('/') == std::string::npos && value != "." && value != "..")) return "";
    // The directory's value is named in the message only when that variable is set and not empty.
    const char* where = std::getenv(directory);
    return "Value " + value + " of " + name + " Parameter is no file name inside the " + directory + " directory" +
           (where && *where ? std::string(" ") + where : std::string()) + ": give a name without / that is not . or ..";
}

std::string finiteRefusal(const std::string& name, double value) {
    // NaN and both infinities are refused; every finite value passes.
    if (std::isfinite(value)) return "";
    std::ostringstream text;
    text << "Value " << value << " of " << name << " Parameter is not a finite number";
    return text.str();
}
