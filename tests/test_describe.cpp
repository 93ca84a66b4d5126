// zormkarf --describe and --names: the parameter file a run would take and
// why, the values it would start from, the given words checked as the run
// checks them, and the ARF names of the writer; no file ever written.
#include "fixtures.h"
#include "json_value.h"
#include "scene.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Both copies carry the same file name, so only the workspace directory (pfiles for the user,
// system for the system) tells the test which copy was chosen.
std::string userCopy(const Scene& scene) { return scene.ws.dir("pfiles") + "/zormkarf.par"; }
std::string systemCopy(const Scene& scene) { return scene.ws.dir("system") + "/zormkarf.par"; }

// Sets access and modification time to one instant, seconds plus nanoseconds, so a case can put
// the two copies in different seconds or in the same second. A failing utimensat fails the test
// and returns from this helper only.
void setTime(const std::string& path, std::time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Reads the modification time with its nanoseconds. The stat result is not checked, so for a file
// stat cannot read this returns the zeroed timespec of the value-initialised struct.
timespec modified(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtim;
}

// Runs the program with --describe before the given words, with no standard input and the scene's
// environment, then parses standard output as one JSON document. When result is non-null the
// caller also gets the raw run. A non-zero status, or output not ending in a newline, is recorded
// as a non-fatal failure.
JsonValue describe(const Scene& scene, const std::vector<std::string>& words, RunResult* result = nullptr) {
    std::vector<std::string> args = {"--describe"};
    args.insert(args.end(), words.begin(), words.end());
    const RunResult r = scene.ws.run(args, "", scene.env);
    if (result) *result = r;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.back(), '\n');
    return parseJson(r.out);
}

// Finds a parameter entry in the parameters array by exact name; the first match wins. When none
// matches it records a non-fatal failure and returns a static empty JsonValue, so callers can keep
// indexing it without a crash.
const JsonValue& parameter(const JsonValue& document, const std::string& name) {
    for (const JsonValue& p : document["parameters"].items)
        if (p["name"].text == name) return p;
    static const JsonValue none;
    ADD_FAILURE() << "no parameter " << name;
    return none;
}

}  // namespace

// The copy --describe names is the one a run then takes, in each case of the
// library's rule, and --describe leaves both copies as they were.
TEST(Describe, NamesTheCopyTheRunTakes) {
    // A fixed base in whole seconds. Each case places one copy 10 seconds after the other, or both
    // in the same second, relative to this base.
    constexpr std::time_t kBase = 1700000000;
    // One staging of the two copies: whether a user copy exists, and each copy's modification time
    // as seconds plus nanoseconds. It also gives the copy and the leading text of the reason
    // --describe must report. In the last case the user copy is 0.8 s later within the same
    // second, yet the system copy is expected. So the choice goes by whole seconds, and a tie goes
    // to the system copy.
    struct Case {
        const char* name;
        bool user;            // a user copy exists
        std::time_t userSeconds, systemSeconds;
        long userNanos, systemNanos;
        const char* copy;
        const char* why;
        const char* userChatter;  // the user copy's chatter line, before its prompt
        const char* chatter;      // the value a run starts from
    } cases[] = {
        {"system copy only", false, 0, kBase, 0, 0, "system", "only the system copy exists", "", "2"},
        {"user copy newer", true, kBase + 10, kBase, 0, 0, "user", "the user copy is newer than the system copy",
         "chatter,i,h,3,0,5,", "3"},
        // The user's value of a parameter whose range the system copy has
        // changed since is not taken: the system copy's lines, merged.
        {"user copy newer, another range", true, kBase + 10, kBase, 0, 0, "user",
         "the user copy is newer than the system copy", "chatter,i,h,3,0,4,", "2"},
        {"system copy newer", true, kBase, kBase + 10, 0, 0, "system", "the system copy is newer than the user copy",
         "chatter,i,h,3,0,5,", "2"},
        {"same second, user copy later in it", true, kBase, kBase, 900000000, 100000000, "system",
         "both copies were modified within the same whole second", "chatter,i,h,3,0,5,", "2"},
    };
    // Each case gets a fresh Scene, so the files and timestamps of one case never reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        if (c.user) {
            // The user copy differs in one value, so that its values show.
            std::string text = readText(systemCopy(scene));
            // The chatter line as the system copy holds it. Its fields follow the order that
            // --describe reports below: name, type, mode, value, min, max and prompt (i, h, 2, 0,
            // 5 and an empty prompt).
            const std::string systemLine = "chatter,i,h,2,0,5,";
            const std::size_t at = text.find(systemLine);
            // If this line is not in the system copy, the replace below would edit the wrong text,
            // so the case stops here.
            ASSERT_NE(at, std::string::npos);
            text.replace(at, systemLine.size(), c.userChatter);
            writeText(userCopy(scene), text);
            // The time is set after writing, because writing the file sets its modification time
            // to now.
            setTime(userCopy(scene), c.userSeconds, c.userNanos);
        }
        // The system copy's time is staged in every case, including the one with no user copy.
        setTime(systemCopy(scene), c.systemSeconds, c.systemNanos);
        // Snapshots taken before --describe runs, so that afterwards the test can show it neither
        // rewrote nor touched either copy.
        const std::string systemBefore = readText(systemCopy(scene));
        const std::string userBefore = c.user ? readText(userCopy(scene)) : "";
        const timespec systemTime = modified(systemCopy(scene));

        const JsonValue document = describe(scene, {});
        EXPECT_EQ(document["copy"].text, c.copy);
        EXPECT_EQ(document["file"].text, std::string(c.copy) == "user" ? userCopy(scene) : systemCopy(scene));
        // rfind with position 0 succeeds only when the reason starts with the expected text; more
        // words may follow it.
        EXPECT_EQ(document["why"].text.rfind(c.why, 0), 0u) << document["why"].text;
        // Traced: "user copy newer" takes the user line and its value 3. "another range" has max 4
        // against the system's 5, so the system line and its 2 are taken. The other cases choose
        // the system copy and its 2.
        EXPECT_EQ(parameter(document, "chatter")["value"].text, c.chatter);
        // Max stays 5 in every case, even where the user line says 4, because the merged line is
        // the system copy's.
        EXPECT_EQ(parameter(document, "chatter")["max"].text, "5");

        EXPECT_EQ(readText(systemCopy(scene)), systemBefore);
        // Only the nanoseconds are compared. setTime staged them, so a rewrite, which sets the
        // current time, would show up here.
        EXPECT_EQ(modified(systemCopy(scene)).tv_nsec, systemTime.tv_nsec);
        EXPECT_EQ(fileExists(userCopy(scene)), c.user) << "no user copy is made";
        if (c.user) {
            EXPECT_EQ(readText(userCopy(scene)), userBefore);
        }
        // The pfiles directory holds the user copy or nothing, so --describe leaves no new or
        // temporary file there.
        EXPECT_EQ(entries(scene.ws.dir("pfiles")).size(), c.user ? 1u : 0u);

        // The run takes the same copy, and starts from its values.
        scene.args.erase(std::remove(scene.args.begin(), scene.args.end(), "chatter=2"), scene.args.end());
        // The run writes one JSON object per line to this file. Line index 1 is read as the one
        // that names the copy, the file and the starting values.
        scene.env["ZORMKARF_RECORD"] = scene.ws.dir("record.jsonl");
        ASSERT_EQ(scene.run().status, 0);
        const std::vector<JsonValue> record = parseJsonLines(readText(scene.ws.dir("record.jsonl")));
        // At least two record lines are required, since index 1 is read.
        ASSERT_GE(record.size(), 2u);
        EXPECT_EQ(record[1]["copy"].text, document["copy"].text);
        EXPECT_EQ(record[1]["file"].text, document["file"].text);
        // The run's starting chatter must equal the start that --describe computed with no words
        // given.
        EXPECT_EQ(record[1]["values"]["chatter"].text, parameter(document, "chatter")["start"].text);
    }
}

TEST(Describe, ParametersInFileOrderWithWhatARunStartsFrom) {
    Scene scene;
    // Three words exercise the parsing. chatter=4 overrides the file's 2, the name PSFFLAG is in
    // upper case, and srcx has spaces around its equals sign.
    const JsonValue document = describe(scene, {"chatter=4", "PSFFLAG=yes", "srcx = 12.5"});
    // keys() keeps document order, so this also fixes the order of the top-level fields.
    EXPECT_EQ(document.keys(), (std::vector<std::string>{"schema", "version", "file", "copy", "why", "flag_words",
                                                          "parameters", "given", "ok", "arf"}));
    EXPECT_EQ(document["schema"].number, 1);
    EXPECT_EQ(document["version"].text, std::string("zormkarf ") + ZORMKARF_VERSION_TEXT);
    // The words a flag parameter accepts for each side, in the order they are reported.
    EXPECT_EQ(document["flag_words"]["yes"].texts(), (std::vector<std::string>{"Y", "yes", "true"}));
    EXPECT_EQ(document["flag_words"]["no"].texts(), (std::vector<std::string>{"N", "no", "false"}));
    // All three words were taken, so the document as a whole is ok.
    EXPECT_TRUE(document["ok"].boolean);

    // The file's lines, as written in the project's parameter file.
    std::vector<std::string> names;
    for (const JsonValue& p : document["parameters"].items) names.push_back(p["name"].text);
    EXPECT_EQ(names, (std::vector<std::string>{"phafile", "outfile", "logpropfile", "logfile", "stemout", "rmffile",
                                                "inarffile", "mirfile", "transmfile", "expofile", "psfflag",
                                                "psffile", "extended", "opticx", "opticy", "weightmap", "vigfile", "srcx", "srcy",
                                                "chatter", "clobber", "history", "mode"}));
    const JsonValue& chatter = parameter(document, "chatter");
    // The keys of one parameter entry, in order. value is the copy's value; start is what a run
    // starts from.
    EXPECT_EQ(chatter.keys(), (std::vector<std::string>{"name", "type", "mode", "value", "min", "max", "prompt",
                                                         "start", "flag", "file", "words"}));
    EXPECT_EQ(chatter["type"].text, "i");
    EXPECT_EQ(chatter["mode"].text, "h");
    // value keeps the file's 2 while start below is the given 4, so a taken word changes start and
    // leaves value as it was.
    EXPECT_EQ(chatter["value"].text, "2");
    EXPECT_EQ(chatter["min"].text, "0");
    EXPECT_EQ(chatter["max"].text, "5");
    EXPECT_EQ(chatter["start"].text, "4");
    EXPECT_FALSE(chatter["flag"].boolean);
    // The name was matched regardless of case, but the value keeps the word's own spelling, yes.
    EXPECT_EQ(parameter(document, "psfflag")["start"].text, "yes");
    EXPECT_TRUE(parameter(document, "psfflag")["flag"].boolean);
    // The spaces around the equals sign are dropped: "srcx = 12.5" starts from 12.5.
    EXPECT_EQ(parameter(document, "srcx")["start"].text, "12.5");
    EXPECT_EQ(parameter(document, "phafile")["mode"].text, "ql");
    // phafile got no word here, and its start is the empty string.
    EXPECT_EQ(parameter(document, "phafile")["start"].text, "");
    for (const char* flag : {"stemout", "psfflag", "extended", "clobber", "history"})
        EXPECT_TRUE(parameter(document, flag)["flag"].boolean) << flag;
    // What each value names, for a host that runs the task elsewhere.
    const struct {
        const char* name;
        const char* file;  // nullptr: null
        std::vector<std::string> words;
    } uses[] = {
        {"phafile", "input", {}},           {"outfile", "output", {}},   {"logfile", "log", {}},
        {"logpropfile", "log", {}},         {"rmffile", "input", {"CALDB"}},
        {"inarffile", "input", {"NONE", "CALDB"}}, {"expofile", "input", {"NONE"}},
        {"weightmap", "input", {"COUNTS", "FLAT"}}, {"chatter", nullptr, {}}, {"clobber", nullptr, {}},
    };
    for (const auto& use : uses) {
        const JsonValue& p = parameter(document, use.name);
        // file is null exactly for the entries with nullptr here; only the non-null kinds are
        // compared as text.
        EXPECT_EQ(p["file"].isNull(), use.file == nullptr) << use.name;
        if (use.file) {
            EXPECT_EQ(p["file"].text, use.file) << use.name;
        }
        EXPECT_EQ(p["words"].texts(), use.words) << use.name;
    }

    // One given entry per word, in the order the words were passed.
    ASSERT_EQ(document["given"].items.size(), 3u);
    const JsonValue& word = document["given"][1];
    EXPECT_EQ(word.keys(), (std::vector<std::string>{"word", "name", "value", "ok", "error", "nearest"}));
    EXPECT_EQ(word["word"].text, "PSFFLAG=yes");
    // The entry keeps the word as typed but names the parameter in lower case.
    EXPECT_EQ(word["name"].text, "psfflag");
    EXPECT_EQ(word["value"].text, "yes");
    EXPECT_TRUE(word["ok"].boolean);
    EXPECT_TRUE(word["error"].isNull());
    // A known name gets no suggestions.
    EXPECT_TRUE(word["nearest"].items.empty());
}

// Each given word checked as the run checks it; the run then refuses the
// words --describe refuses, with the same words.
TEST(Describe, GivenWordsCheckedAsTheRunChecksThem) {
    // Traced cases: chatter=9 lies above the range 0 to 5. Clobber=TRUE is taken with both name
    // and value in mixed case. srcy=-inf parses but is not finite. The 1100-character outfile
    // exceeds the 1024 allowed. srcz is as near to srcx as to srcy, so both are suggested.
    // spectrum.pha has no equals sign, so no name is found.
    struct Case {
        std::string word;
        const char* name;  // nullptr: none
        std::string error;  // its start; "" when the word is taken
        // Names suggested for an unknown name, in the order the message lists them.
        std::vector<std::string> nearest;
    } cases[] = {
        {"chatter=3", "chatter", "", {}},
        {"Clobber=TRUE", "clobber", "", {}},
        {"chatter=many", "chatter", "Error Reading chatter Parameter: the value 'many' of parameter chatter", {}},
        {"chatter=9", "chatter", "Error Reading chatter Parameter: the value '9' of parameter chatter", {}},
        {"srcx=east", "srcx", "Error Reading srcx Parameter: ", {}},
        {"srcy=-inf", "srcy", "Value -inf of srcy Parameter is not a finite number", {}},
        {"history=maybe", "history",
         "Error Reading history Parameter: maybe is not valid value for history Parameter", {}},
        {"logfile=../x.log", "logfile", "Value ../x.log of logfile Parameter is no file name inside the ZORLOGPATH", {}},
        {"outfile=" + std::string(1100, 'a'), "outfile",
         "Value of outfile Parameter is 1100 characters long, longer than the 1024 allowed", {}},
        {"chater=3", nullptr, "unknown parameter chater (did you mean chatter?)", {"chatter"}},
        {"psflag=Y", nullptr, "unknown parameter psflag (did you mean psfflag?)", {"psfflag"}},
        {"srcz=1", nullptr, "unknown parameter srcz (did you mean srcx or srcy?)", {"srcx", "srcy"}},
        {"colour=red", nullptr, "unknown parameter colour", {}},
        {"spectrum.pha", nullptr, "'spectrum.pha' is not of the form name=value", {}},
    };
    for (const Case& c : cases) {
        // The trace is cut to 40 characters so the 1100-character word does not flood the failure
        // output.
        SCOPED_TRACE(c.word.substr(0, 40));
        Scene scene;
        const JsonValue document = describe(scene, {c.word});
        // With one word per case, the document is ok exactly when that word is taken.
        EXPECT_EQ(document["ok"].boolean, c.error.empty());
        ASSERT_EQ(document["given"].items.size(), 1u);
        const JsonValue& given = document["given"][0];
        EXPECT_EQ(given["word"].text, c.word);
        // name is null for an unknown name and for a word with no equals sign.
        EXPECT_EQ(given["name"].isNull(), c.name == nullptr);
        if (c.name) {
            EXPECT_EQ(given["name"].text, c.name);
        }
        EXPECT_EQ(given["ok"].boolean, c.error.empty());
        EXPECT_EQ(given["error"].isNull(), c.error.empty());
        // When no error is expected, the prefix is empty and rfind at 0 always matches, so only
        // refused words test the text here.
        EXPECT_EQ(given["error"].text.rfind(c.error, 0), 0u) << given["error"].text;
        EXPECT_EQ(given["nearest"].texts(), c.nearest);
        // Only refused words that name a known parameter go on to a run; unknown names and taken
        // words stop here.
        if (!c.name || c.error.empty()) continue;

        // An unattended run refuses the value with the report and reason
        // that --describe gave.
        scene.set(c.word);
        scene.env["ZORNOQUERY"] = "1";
        scene.env["ZORMKARF_RECORD"] = scene.ws.dir("record.jsonl");
        // Status 1 is the run's refusal.
        EXPECT_EQ(scene.run().status, 1);
        // The last failure line wins. Its message, plus ": " and the reason when one is given,
        // must equal --describe's error word for word, not just its start.
        std::string said;
        for (const JsonValue& line : parseJsonLines(readText(scene.ws.dir("record.jsonl"))))
            if (line["kind"].text == "failure")
                said = line["message"].text + (line["reason"].isNull() ? "" : ": " + line["reason"].text);
        EXPECT_EQ(said, given["error"].text);
    }
}

// Words taken reach the values a run starts from; a second word for one
// parameter is refused, as the run refuses it.
TEST(Describe, OnlyTheWordsTakenReachTheStart) {
    Scene scene;
    // chatter=3 and clobber=TRUE are taken, and chater=1 names no parameter. CHATTER=4 names
    // chatter again, since names match regardless of case, and is refused as a second word.
    const JsonValue document = describe(scene, {"chatter=3", "clobber=TRUE", "chater=1", "CHATTER=4"});
    EXPECT_FALSE(document["ok"].boolean);
    const std::vector<bool> ok = {true, true, false, false};
    for (std::size_t i = 0; i < ok.size(); ++i) EXPECT_EQ(document["given"][i]["ok"].boolean, ok[i]) << i;
    EXPECT_EQ(document["given"][3]["error"].text, "parameter chatter given twice");
    // Start comes from the first chatter word only; the refused CHATTER=4 does not reach it.
    EXPECT_EQ(parameter(document, "chatter")["start"].text, "3");
    EXPECT_EQ(parameter(document, "clobber")["start"].text, "TRUE");
    // The scene's words already carry a chatter word, so this one makes the run see chatter twice
    // and fail with the same text.
    scene.set("CHATTER=4");
    const RunResult r = scene.run();
    EXPECT_EQ(r.status, 1);
    // The refusal appears on standard output.
    EXPECT_NE(r.out.find("parameter chatter given twice"), std::string::npos) << r.out;
}

// --describe --words checks each word of standard input (NUL-ended) as the
// only word of a run: the same answers as the word given alone, and no word
// is a second one.
TEST(Describe, WordsEachCheckedAlone) {
    Scene scene;
    // CHATTER=9 is above the range, chater=1 names no parameter, the outfile value holds a
    // newline, and "not a word" has no equals sign. chatter=3 and chatter=4 are taken.
    const std::vector<std::string> words = {"chatter=3", "CHATTER=9", "chatter=4", "chater=1", "srcx=inf",
                                            "outfile=a\nb.arf", "not a word"};
    std::string input;
    for (const std::string& word : words) input += word + '\0';
    input.pop_back();  // the last word may end with the input
    // Here the words come on standard input, not as arguments.
    const RunResult r = scene.ws.run({"--describe", "--words"}, input, scene.env);
    ASSERT_EQ(r.status, 0) << r.err;
    const JsonValue document = parseJson(r.out);
    // One entry per word, including the last one, which has no terminating NUL.
    ASSERT_EQ(document["given"].items.size(), words.size());
    EXPECT_FALSE(document["ok"].boolean);
    for (std::size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(words[i]);
        // The same word passed alone as an argument is the reference for every field.
        const JsonValue alone = describe(scene, {words[i]})["given"][0];
        const JsonValue& given = document["given"][i];
        EXPECT_EQ(given["word"].text, words[i]);
        EXPECT_EQ(given["name"].text, alone["name"].text);
        EXPECT_EQ(given["ok"].boolean, alone["ok"].boolean);
        EXPECT_EQ(given["error"].text, alone["error"].text);
        EXPECT_EQ(given["nearest"].texts(), alone["nearest"].texts());
    }
    // chatter=4 follows chatter=3 and CHATTER=9 in the input, yet it is taken, because each word
    // is checked as if it stood alone.
    EXPECT_TRUE(document["given"][2]["ok"].boolean);  // not "given twice"
    // Here the key list ends at ok, whereas the plain --describe document goes on to arf.
    EXPECT_EQ(document.keys().back(), "ok") << "no ARF: the words are of no one run";
    EXPECT_EQ(document["given"][5]["ok"].boolean, false) << "a control character";
    // Words read this way leave start at the file's value 2.
    EXPECT_EQ(parameter(document, "chatter")["start"].text, "2");
}

TEST(Describe, NoParameterFileIsAFailure) {
    Scene scene;
    // PFILES points at a workspace directory that holds no parameter file, so neither copy can be
    // read.
    scene.env["PFILES"] = scene.ws.dir("logs");
    const RunResult r = scene.ws.run({"--describe", "chatter=2"}, "", scene.env);
    EXPECT_EQ(r.status, 1);
    // Nothing is written to standard output; the whole report goes to standard error.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("zormkarf: cannot read the parameter file: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("no parameter file zormkarf.par"), std::string::npos) << r.err;
}

// --names gives the name under which the writer then writes the ARF, for
// every form of outfile, stemout and clobber; null where it writes none.
TEST(Describe, NamesAreTheWritersNames) {
    // One line of --names input and the name expected back. Traced: with clobber N, _copy goes in
    // before the last dot. So spec.old.arf gives spec.old_copy.arf, and ../spec, whose only dots
    // are in the directory part, gives ._copy./spec. noext has no dot, so without clobber no name
    // results. With stemout the name comes from the stem spectrum and outfile is not used.
    // a[1].arf and the clobber word perhaps give null.
    struct Case {
        const char* name;
        std::string outfile, stemout, clobber;
        const char* expected;  // nullptr: no ARF
    } cases[] = {
        {"replace", "out.arf", "N", "Y", "out.arf"},
        {"copy", "out.arf", "N", "N", "out_copy.arf"},
        {"two dots", "spec.old.arf", "n", "no", "spec.old_copy.arf"},
        {"dot in the directory only", "../spec", "N", "N", "._copy./spec"},
        {"up a directory, replaced", "../spec", "N", "Y", "../spec"},
        {"no dot, copy", "noext", "N", "N", nullptr},
        {"no dot, replaced", "noext", "N", "yes", "noext"},
        {"stem, copy", "ignored.arf", "Y", "N", "spectrum_copy.arf"},
        {"stem, replaced", "", "true", "Y", "spectrum.arf"},
        {"a filter expression", "a[1].arf", "N", "Y", nullptr},
        {"no yes/no word", "out.arf", "N", "perhaps", nullptr},
    };
    Scene scene;
    // Each row carries phafile, outfile, stemout and clobber, separated by tabs.
    std::string rows;
    for (const Case& c : cases)
        rows += scene.at("spectrum.pha") + "\t" + c.outfile + "\t" + c.stemout + "\t" + c.clobber + "\n";
    // A final row with three fields makes the whole command fail, after it has answered the rows
    // before it.
    rows += "three\tfields\tonly\n";
    RunResult r = scene.ws.run({"--names"}, rows, scene.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zormkarf: --names: line " + std::to_string(std::size(cases) + 1) +
                         " has 3 tab-separated fields, not 4 (phafile, outfile, stemout, clobber)\n");
    // One JSON line per input row; the bad row's line is null.
    const std::vector<JsonValue> names = parseJsonLines(r.out);
    ASSERT_EQ(names.size(), std::size(cases) + 1);
    EXPECT_TRUE(names.back().isNull());
    // --describe --names must give the same bytes as --names.
    EXPECT_EQ(scene.ws.run({"--describe", "--names"}, rows, scene.env).out, r.out);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names[i].isNull(), c.expected == nullptr);
        if (c.expected) {
            EXPECT_EQ(names[i].text, c.expected);
        }
        // --describe of the same words, when it takes them all, names it too.
        const JsonValue described = describe(scene, {"phafile=" + scene.at("spectrum.pha"), "outfile=" + c.outfile,
                                                     "stemout=" + c.stemout, "clobber=" + c.clobber});
        // arf is compared only when every word is taken; otherwise the document offers nothing to
        // compare.
        if (described["ok"].boolean) {
            EXPECT_EQ(described["arf"].isNull(), names[i].isNull());
            EXPECT_EQ(described["arf"].text, names[i].text);
        }
        // The writer, in a working directory of its own.
        Scene run;
        // The writer runs in its own work directory, so relative outfile names land under it and
        // ../spec lands in the directory above it.
        const std::string work = run.ws.inRun("work");
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        // The "dot in the directory only" case writes to ._copy./spec, so that directory must
        // exist before the run.
        ASSERT_EQ(mkdir((work + "/._copy.").c_str(), 0755), 0);
        run.set("outfile=" + c.outfile);
        run.set("stemout=" + c.stemout);
        run.set("clobber=" + c.clobber);
        run.env["ZORMKARF_RECORD"] = run.ws.dir("record.jsonl");
        // The run keeps the scene's options and changes only its working directory.
        RunOptions options = run.options();
        options.cwd = work;
        const RunResult written = runProgram(options);
        std::string arf;
        // The path on the last record line of kind arf is the name the writer used.
        for (const JsonValue& line : parseJsonLines(readText(run.ws.dir("record.jsonl"))))
            if (line["kind"].text == "arf") arf = line["path"].text;
        // Where --names gave null, the run must fail and record no ARF.
        if (!c.expected) {
            EXPECT_NE(written.status, 0);
            EXPECT_EQ(arf, "");
            continue;
        }
        ASSERT_EQ(written.status, 0) << written.out;
        EXPECT_EQ(arf, names[i].text);
        // The written file has one SPECRESP value per bin of the run.
        EXPECT_EQ(readColumn(work + "/" + arf, "SPECRESP", "SPECRESP").size(), run.bins);
    }
}
