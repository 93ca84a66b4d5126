// zorpar: shows and changes a task's parameters without running the task.
//
//   zorpar list TASK                     every parameter, in file order
//   zorpar get TASK PARAM                the stored value of one parameter
//   zorpar set TASK name=value ...       checked values, saved to the user copy
//                                        (zormkarf's yes/no parameters as zormkarf checks them)
//   zorpar unlearn TASK                  the user copy goes back to the system copy
//
// The parameter file is found, copied and written back by the parameter
// library exactly as when the task runs (PFILES, user and system copies).
// Exit status 0 on success, 1 on any failure.

#include "nearest_names.h"
#include "pil.h"
#include "task_parameters.h"

#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: zorpar list TASK\n"
    "       zorpar get TASK PARAM\n"
    "       zorpar set TASK name=value [name=value ...]\n"
    "       zorpar unlearn TASK\n";

int fail(const std::string& message) {
    std::cerr << "zorpar: " << message << '\n';
    return 1;
}

// The message of a code and, when the library said more, what it was about.
std::string libraryMessage(int code) {
    const char* text = PIL_err_handler(code);
    std::string message = text ? text : "error " + std::to_string(code);
    if (const char* detail = PILGetErrorDetail(); *detail) message += std::string(": ") + detail;
    return message;
}

// The task's parameter table, open for the lifetime of the object. Nothing is
// ever asked at the terminal. Closing discards every change unless save() has
// been called and succeeded.
class TaskParameters {
public:
    explicit TaskParameters(const std::string& task) : task_(task) {
        PILOverrideQueryMode(0);
        PILSetModuleName(task.c_str());
        char program[] = "zorpar";
        char* argv[] = {program, nullptr};
        status_ = PILInit(1, argv);
        open_ = status_ == PIL_OK;
    }
    ~TaskParameters() {
        if (open_) PILClose(1);
    }
    TaskParameters(const TaskParameters&) = delete;
    TaskParameters& operator=(const TaskParameters&) = delete;

    // Empty when the table is open, else the reason it is not.
    std::string openError() const {
        if (open_) return "";
        if (status_ == PIL_NO_FILE)
            return "unknown task " + task_ + ": no parameter file " + task_ +
                   ".par found through PFILES (" + environment("PFILES") + ")";
        return "cannot open the parameters of " + task_ + ": " + libraryMessage(status_);
    }

    // The parameter lines of the file, in file order.
    std::vector<PILParamEntry> parameters(std::vector<int>* ranges = nullptr) const {
        std::vector<PILParamEntry> found;
        int count = 0;
        if (PILGetNumParameters(&count) != PIL_OK) return found;
        std::vector<char> low(PIL_LINESIZE), high(PIL_LINESIZE);
        for (int i = 0; i < count; ++i) {
            PILParamEntry entry{};
            int minmax = 0;
            if (PILGetParameter(i, &entry, &minmax, low.data(), high.data()) != PIL_OK) continue;
            if (entry.kind != PIL_KIND_PARAM || !entry.name) continue;
            found.push_back(entry);
            if (ranges) ranges->push_back(minmax);
        }
        return found;
    }

    // The first parameter of that name, any letter case, as the library looks it up.
    std::optional<PILParamEntry> find(const std::string& name) const {
        for (const PILParamEntry& entry : parameters())
            if (strcasecmp(entry.name, name.c_str()) == 0) return entry;
        return std::nullopt;
    }

    // " (did you mean chatter?)" for a name that is none of the file's, or ""
    // when none is near it.
    std::string suggestion(const std::string& name) const {
        std::vector<std::string> names;
        for (const PILParamEntry& entry : parameters()) names.push_back(entry.name);
        return didYouMean(nearestNames(name, names));
    }

    // Checks `text` against the parameter's type, range or enumeration and
    // file-access letters and stores it. Returns 0 or the library's code
    // (PIL_NOT_FOUND for an unknown name).
    // A value set here is saved whatever the parameter's mode.
    int put(const std::string& name, const std::string& text) {
        return PILPutLearnedText(name.c_str(), text.c_str());
    }

    // Writes the changed values back to the user copy and closes the table.
    int save() {
        open_ = false;
        return PILClose(0);
    }

    std::string userFile() const {
        char* path = nullptr;
        return PILGetParFilename(&path) == PIL_OK && path ? path : "";
    }
    std::string systemFile() const {
        char* path = nullptr;
        return PILGetSysParFilename(&path) == PIL_OK && path ? path : "";
    }

private:
    static std::string environment(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::string(name) + "=" + value : std::string(name) + " unset";
    }

    std::string task_;
    int status_ = PIL_OK;
    bool open_ = false;
};

std::string shown(const char* text) { return text && *text ? text : "\"\""; }

std::string rangeOf(const PILParamEntry& entry, int minmax) {
    if (minmax == 1) return std::string(entry.min) + " - " + entry.max;
    if (minmax == 2) return entry.min;
    return "";
}

int list(const std::string& task) {
    TaskParameters parameters(task);
    if (const std::string error = parameters.openError(); !error.empty()) return fail(error);
    std::vector<int> ranges;
    const std::vector<PILParamEntry> all = parameters.parameters(&ranges);

    std::vector<std::vector<std::string>> rows = {{"name", "type", "mode", "value", "range", "prompt"}};
    for (std::size_t i = 0; i < all.size(); ++i)
        rows.push_back({all[i].name, all[i].type, all[i].mode, shown(all[i].value),
                        rangeOf(all[i], ranges[i]), all[i].prompt});

    // Columns as wide as their widest cell, but a long value or path does not
    // push every other line to the right.
    constexpr std::size_t kWidest = 24;
    std::vector<std::size_t> width(5, 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < width.size(); ++c)
            width[c] = std::max(width[c], std::min(row[c].size(), kWidest));
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < width.size(); ++c) {
            line += row[c];
            line += std::string(row[c].size() < width[c] ? width[c] - row[c].size() : 0, ' ') + "  ";
        }
        line += row[5];
        std::cout << line.substr(0, line.find_last_not_of(' ') + 1) << '\n';
    }
    return 0;
}

int get(const std::string& task, const std::string& name) {
    TaskParameters parameters(task);
    if (const std::string error = parameters.openError(); !error.empty()) return fail(error);
    const std::optional<PILParamEntry> entry = parameters.find(name);
    if (!entry) return fail("task " + task + " has no parameter " + name + parameters.suggestion(name));
    std::cout << (entry->value ? entry->value : "") << '\n';
    return 0;
}

// Why the task would refuse the value just stored for `name`, or empty text:
// its yes/no parameters are read back as the task reads them and checked
// with the task's own check.
std::string taskRefusal(const std::string& task, const std::string& name) {
    for (const TaskParameter& parameter : taskParameters(task)) {
        if (!parameter.flag || strcasecmp(parameter.name, name.c_str()) != 0) continue;
        char value[PIL_LINESIZE] = "";
        if (PILGetString(parameter.name, value) != PIL_OK || flagValue(value)) return "";
        return task + " takes only Y, N, yes, no, true or false (in any letter case) for " + parameter.name;
    }
    return "";
}

int set(const std::string& task, const std::vector<std::string>& assignments) {
    TaskParameters parameters(task);
    if (const std::string error = parameters.openError(); !error.empty()) return fail(error);
    for (const std::string& word : assignments) {
        const std::size_t equals = word.find('=');
        std::string name = word.substr(0, equals);
        name.erase(name.find_last_not_of(" \t") + 1);
        name.erase(0, name.find_first_not_of(" \t"));
        if (equals == std::string::npos || name.empty())
            return fail("'" + word + "' is not of the form name=value; nothing was changed");
        const int code = parameters.put(name, word.substr(equals + 1));
        if (code == PIL_NOT_FOUND)
            return fail("task " + task + " has no parameter " + name + parameters.suggestion(name) +
                        "; nothing was changed");
        if (code != PIL_OK) return fail(word + ": " + libraryMessage(code) + "; nothing was changed");
        if (const std::string refusal = taskRefusal(task, name); !refusal.empty())
            return fail(word + ": " + refusal + "; nothing was changed");
    }
    const std::string user = parameters.userFile();
    if (const int code = parameters.save()) return fail("cannot write " + user + ": " + libraryMessage(code));
    return 0;
}

int unlearn(const std::string& task) {
    std::string user, system;
    {
        TaskParameters parameters(task);
        if (const std::string error = parameters.openError(); !error.empty()) return fail(error);
        user = parameters.userFile();
        system = parameters.systemFile();
    }
    if (system.empty())
        return fail("task " + task + " has no system parameter file in PFILES to go back to; " + user +
                    " is its only copy and stays as it is");
    std::error_code error;
    if (fs::equivalent(user, system, error)) return 0;
    // A complete copy, made as the library makes a new user copy, replaces
    // the user copy in one step.
    // (A stream copy: the new file gets the permissions of a new file, not
    // those of a system copy that may be read-only.)
    const std::string temporary = user + ".zorpar" + std::to_string(static_cast<long>(getpid()));
    {
        std::ifstream in(system, std::ios::binary);
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (in && out && in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
        if (!in.is_open() || in.bad() || !out.flush()) {
            out.close();
            fs::remove(temporary, error);
            return fail("cannot copy " + system + " to " + temporary);
        }
    }
    fs::rename(temporary, user, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return fail("cannot replace " + user + ": " + error.message());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (!words.empty() && (words[0] == "-h" || words[0] == "--help")) {
        std::cout << kUsage;
        return 0;
    }
    const std::string command = words.empty() ? "" : words[0];
    const std::size_t count = words.size();
    if (command == "list" && count == 2) return list(words[1]);
    if (command == "get" && count == 3) return get(words[1], words[2]);
    if (command == "set" && count >= 3) return set(words[1], {words.begin() + 2, words.end()});
    if (command == "unlearn" && count == 2) return unlearn(words[1]);
    std::cerr << kUsage;
    return 1;
}
