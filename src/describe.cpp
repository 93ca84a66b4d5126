/*
 * Tells, as JSON and without running the task, which parameter file a run would use, what each
 * parameter starts from and how the task would take the given name=value words; it also names the
 * ARF the writer would produce. describeRun opens the library's table once with no words to learn
 * the chosen copy, its path and every parameter, then closes it. attribute then judges each word
 * by form, name and repetition. checkGiven reopens the table with the accepted words, pins any
 * library refusal on single words, and reads each value unattended with the task's checks.
 * describeJson assembles the result; printOutputNames answers --names through the same
 * writtenName.
 */
#include "describe.h"

#include "ZORMKARF_param.h"
#include "json_text.h"
#include "nearest_names.h"
#include "open_table.h"
#include "output_name.h"
#include "pil.h"
#include "task_parameters.h"
#include "version.h"

#include <strings.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

// One parameter line of the file, copied out of the library's table.
struct Parameter {
    std::string name, type, mode, value, min, max, prompt;
    // Starts as the file value; in a joint run describeRun replaces it with the value read after
    // the words were taken.
    std::string start;  // the value after the given words
    // flag and file are set only when the task's own list has a parameter of this name, compared
    // ignoring case.
    bool flag = false;
    FileUse file;
};

// One given word and what the task would make of it.
struct Given {
    std::string word;
    // The table's spelling of the name, matched ignoring case.
    std::string name;   // canonical; empty when the word names no parameter
    std::string value;  // as given after '='
    std::string error;  // empty when the task takes the word
    // Filled only when the name is unknown.
    std::vector<std::string> nearest;
};


// Opens the table read-only with the words of `given` still taken.
int openWith(const char* program, const std::vector<Given>& given, const Given* alone = nullptr) {
    std::vector<std::string> words = {program};
    // With `alone`, only that word is taken, so a library refusal can be laid on it; otherwise
    // words already refused are left out so they cannot make the library refuse the rest.
    if (alone) words.push_back(alone->word);
    else
        for (const Given& g : given)
            if (g.error.empty()) words.push_back(g.word);
    std::vector<char*> argv;
    // argv points into `words`, which lives until the call returns; a null entry ends it as in
    // main's argv.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    return PILInitReadOnlyAsLoaded(static_cast<int>(words.size()), argv.data());
}

std::vector<Parameter> parametersOfTable(const std::string& task) {
    std::vector<Parameter> found;
    for (const PILParamEntry& entry : openTableParameters()) {
        Parameter p;
        p.name = entry.name;
        p.type = entry.type;
        p.mode = entry.mode;
        p.value = entry.value;
        p.min = entry.min;
        p.max = entry.max;
        p.prompt = entry.prompt;
        p.start = p.value;
        for (const TaskParameter& known : taskParameters(task))
            if (strcasecmp(known.name, entry.name) == 0) {
                p.flag = known.flag;
                p.file = fileUse(known.name);
            }
        found.push_back(p);
    }
    return found;
}

// The value of `name` in the open table, without asking.
std::string storedValue(const std::string& name) {
    // Exact comparison: the names passed in come from this same table.
    for (const PILParamEntry& entry : openTableParameters())
        if (name == entry.name) return entry.value;
    return "";
}

// Reads the given parameter as the task reads it, from the open table,
// unattended; then the task's own checks of the value read.
std::string checkValue(const Parameter& parameter) {
    const char* name = parameter.name.c_str();
    char text[PIL_LINESIZE] = "";
    int code = 0;
    // A leading '*' is skipped, so type "*f" reads as a file name; an empty type is read as a
    // string.
    const char letter = parameter.type.empty() ? 's' : parameter.type[0] == '*' ? parameter.type[1] : parameter.type[0];
    switch (letter) {
        case 'b': { int v = 0; code = PILGetBool(name, &v); break; }
        case 'i': { int v = 0; code = PILGetInt(name, &v); break; }
        case 'r': {
            double v = 0;
            code = PILGetReal(name, &v);
            // A real value only gets the finiteness check; the flag and length checks below never
            // see it.
            if (code == 0) return finiteRefusal(parameter.name, v);
            break;
        }
        case 'f': code = PILGetFname(name, text); break;
        case 's': code = PILGetString(name, text); break;
        default: code = PILGetAsString(name, text);
    }
    if (code != 0) {
        const std::string detail = PILGetErrorDetail();
        // The library's own detail is preferred; the code's generic reason stands in when it gives
        // none.
        return readFailure(parameter.name) + ": " + (detail.empty() ? libraryReason(code) : detail);
    }
    if (parameter.flag) {
        const std::string refusal = flagRefusal(parameter.name, text);
        return refusal.empty() ? "" : readFailure(parameter.name) + ": " + refusal;
    }
    // File and string values: a log-name refusal comes first, then the length is held to
    // kFileNameSize - 1 characters.
    if (letter == 'f' || letter == 's') {
        if (std::string refusal = logNameRefusal(parameter.name, text); !refusal.empty()) return refusal;
        return lengthRefusal(parameter.name, std::string(text).size(), kFileNameSize - 1);
    }
    return "";
}

// Why the library chose the copy it chose.
std::string choice(int copy, int reason) {
    // Any copy other than the user copy is told as the system copy.
    const bool user = copy == PIL_COPY_USER;
    switch (reason) {
        case PIL_CHOSEN_ONLY_COPY:
            return user ? "only the user copy exists"
                        : "only the system copy exists (a run copies it to the user directory)";
        case PIL_CHOSEN_NEWER:
            return user ? "the user copy is newer than the system copy"
                        : "the system copy is newer than the user copy (a run copies it over the user copy)";
        case PIL_CHOSEN_SAME_SECOND:
            return "both copies were modified within the same whole second, and then the system copy wins (a "
                   "run copies it over the user copy)";
    }
    return "";
}

// Sorts out each word by itself: its form, its name, and unless `alone`, a
// second word for one parameter.
void attribute(std::vector<Given>& given, const std::vector<Parameter>& parameters, bool alone) {
    std::vector<std::string> names;
    for (const Parameter& p : parameters) names.push_back(p.name);
    for (std::size_t i = 0; i < given.size(); ++i) {
        Given& g = given[i];
        const std::size_t equals = g.word.find('=');
        // The name is the text before the first '=', trimmed of spaces and tabs: " chatter =3"
        // gives name "chatter" and value "3"; an all-blank name ends up empty.
        std::string name = g.word.substr(0, equals);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (equals == std::string::npos || name.empty()) {
            g.error = "'" + g.word + "' is not of the form name=value";
            continue;
        }
        // The value keeps its blanks.
        g.value = g.word.substr(equals + 1);
        for (const Parameter& p : parameters)
            if (strcasecmp(p.name.c_str(), name.c_str()) == 0) g.name = p.name;
        if (g.name.empty()) {
            g.nearest = nearestNames(name, names);
            g.error = "unknown parameter " + name + didYouMean(g.nearest);
            continue;
        }
        // Only earlier accepted words count, so the first of a repeated name is taken and the
        // later ones refused; with `alone` each word is a run of its own and no word is a second
        // one.
        for (std::size_t k = 0; k < i && !alone; ++k)
            if (given[k].error.empty() && given[k].name == g.name) g.error = "parameter " + g.name + " given twice";
    }
}

// The name the writer gives the ARF, as a JSON string, or null when it
// writes none (for --names, and for the words of --describe).
std::string writtenName(const std::string& phafile, const std::string& outfile, const std::string& stemoutWord,
                        const std::string& clobberWord) {
    const char* stemout = flagValue(stemoutWord.c_str());
    const char* clobber = flagValue(clobberWord.c_str());
    // Without a flag value for both stemout and clobber, no name is worked out and none is
    // written.
    const OutputName name = stemout && clobber ? outputName(phafile, outfile, stemout, clobber) : OutputName{};
    // A name counts only when outputName refuses nothing, gives a non-empty file, and neither the
    // requested nor the final name uses extended syntax.
    const bool writes = stemout && clobber && name.refusal.empty() && !name.file.empty() &&
                        !extendedSyntax(name.requested) && !extendedSyntax(name.file);
    return writes ? jsonString(name.file) : "null";
}

std::string startOf(const std::vector<Parameter>& parameters, const char* name) {
    // Matched ignoring case; empty when the table has no such parameter.
    for (const Parameter& p : parameters)
        if (strcasecmp(p.name.c_str(), name) == 0) return p.start;
    return "";
}

std::string describeJson(const std::vector<Parameter>& parameters, const std::vector<Given>& given,
                         const std::string& file, int copy, int reason, bool withArf) {
    std::vector<std::string> items;
    for (const Parameter& p : parameters) {
        JsonObject o;
        o.text("name", p.name).text("type", p.type).text("mode", p.mode).text("value", p.value);
        o.text("min", p.min).text("max", p.max).text("prompt", p.prompt).text("start", p.start);
        o.boolean("flag", p.flag).textOrNull("file", p.file.role).raw("words", jsonStrings(p.file.words));
        items.push_back(o.str());
    }
    std::vector<std::string> words;
    bool allOk = true;
    for (const Given& g : given) {
        JsonObject o;
        o.text("word", g.word).textOrNull("name", g.name.empty() ? nullptr : g.name.c_str());
        // The value is null exactly when the word holds no '='; an unknown name given as "x=1"
        // still shows "1".
        o.raw("value", g.name.empty() && g.word.find('=') == std::string::npos ? "null" : jsonString(g.value));
        o.boolean("ok", g.error.empty()).textOrNull("error", g.error.empty() ? nullptr : g.error.c_str());
        o.raw("nearest", jsonStrings(g.nearest));
        words.push_back(o.str());
        allOk = allOk && g.error.empty();
    }
    JsonObject flagWordsObject;
    flagWordsObject.raw("yes", jsonStrings(flagWords(true))).raw("no", jsonStrings(flagWords(false)));
    JsonObject document;
    document.integer("schema", 1).text("version", programVersion()).text("file", file);
    // Any copy other than the system copy is reported as "user".
    document.text("copy", copy == PIL_COPY_SYSTEM ? "system" : "user").text("why", choice(copy, reason));
    document.raw("flag_words", flagWordsObject.str()).raw("parameters", jsonArray(items));
    document.raw("given", jsonArray(words)).boolean("ok", allOk);
    // withArf is false for each-alone runs, where starts are file values and no joint run exists
    // to name an ARF from.
    if (withArf)
        document.raw("arf", writtenName(startOf(parameters, "phafile"), startOf(parameters, "outfile"),
                                        startOf(parameters, "stemout"), startOf(parameters, "clobber")));
    return document.str();
}

// The library's own refusals of the words of `given` not yet refused (a
// control character in a value, for one), word by word, then the task's
// checks of each value. Leaves the table open with the words taken.
void checkGiven(const char* program, std::vector<Given>& given, const std::vector<Parameter>& parameters) {
    // Only when the accepted words together are refused is each tried alone, and each one the
    // library refuses alone gets the library's reason.
    if (openWith(program, given) != 0) {
        for (Given& g : given) {
            if (!g.error.empty()) continue;
            if (const int code = openWith(program, given, &g)) g.error = libraryReason(code);
            else PILClose(1);
        }
        // If every word passes alone but the set still fails, all words left are marked with the
        // bogus command line reason; the reopen at the end then takes only the program name, so
        // the caller still has a table to read and close.
        if (openWith(program, given) != 0) {
            for (Given& g : given)
                if (g.error.empty()) g.error = libraryReason(PIL_BOGUS_CMDLINE);
            openWith(program, given);
        }
    }
    const int unattended = PILGetUnattended();
    // Unattended so that reading values never prompts; the caller's setting is put back
    // afterwards.
    PILSetUnattended(1);
    for (Given& g : given) {
        if (!g.error.empty()) continue;
        for (const Parameter& p : parameters)
            if (p.name == g.name) g.error = checkValue(p);
    }
    PILSetUnattended(unattended);
}

}  // namespace

int describeRun(const char* program, const std::vector<std::string>& words, bool eachAlone, std::ostream& out,
                std::ostream& err) {
    std::vector<Given> given;
    for (const std::string& word : words) {
        given.emplace_back();
        given.back().word = word;
    }
    // Opened with no words, so names and starts are the file's own values.
    if (const int code = openWith(program, {})) {
        err << "zormkarf: cannot read the parameter file: " << libraryReason(code) << '\n';
        return 1;
    }
    int copy = 0, reason = 0;
    PILGetChosenCopy(&copy, &reason);
    char* path = nullptr;
    // The path of the copy the library chose; empty when it gives none.
    if (copy == PIL_COPY_SYSTEM) PILGetSysParFilename(&path);
    else PILGetParFilename(&path);
    const std::string file = path ? path : "";
    std::vector<Parameter> parameters = parametersOfTable(program);
    PILClose(1);

    attribute(given, parameters, eachAlone);
    if (eachAlone) {
        for (Given& g : given) {
            if (!g.error.empty()) continue;
            // Each accepted word is checked in a run of its own and only its error is copied back;
            // the parameters keep their file starts.
            std::vector<Given> one = {g};
            checkGiven(program, one, parameters);
            PILClose(1);
            g.error = one[0].error;
        }
    } else {
        checkGiven(program, given, parameters);
        // Read before the close below, while the table still holds the words.
        for (Parameter& p : parameters) p.start = storedValue(p.name);
        PILClose(1);
    }
    out << describeJson(parameters, given, file, copy, reason, !eachAlone) << '\n';
    return 0;
}

std::vector<std::string> readWords(std::istream& in) {
    std::vector<std::string> words;
    // NUL ends each word; a last word without NUL is still taken, and input ending right after a
    // NUL adds no empty word.
    for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
    return words;
}

int printOutputNames(std::istream& in, std::ostream& out, std::ostream& err) {
    int status = 0;
    std::string line;
    for (long row = 1; std::getline(in, line); ++row) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Every tab splits: "a\tb\t\tc" gives four fields with an empty third, and a trailing tab
        // adds a fifth, empty field.
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        // A bad line still prints null so the output keeps one line per input line; later lines
        // are still handled and status stays 1.
        if (fields.size() != 4) {
            err << "zormkarf: --names: line " << row << " has " << fields.size()
                << " tab-separated fields, not 4 (phafile, outfile, stemout, clobber)\n";
            out << "null\n";
            status = 1;
            continue;
        }
        out << writtenName(fields[0], fields[1], fields[2], fields[3]) << '\n';
    }
    return status;
}
