// Locating parameter files through PFILES, loading the user and system
// copies, merging them, and writing the learned values back.
#include "files.h"

#include "cmdline.h"
#include "format.h"
#include "pil_sys.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace pil {

namespace {

// Length limit passed to PIL_cut for a module's base name in PIL_pfile_name, before ".par" is
// added.
constexpr std::size_t kMaxFileBase = 1990;

// A line is written back only if it is a parameter marked modified and it learns. It learns either
// by its own learn bit, or by auto mode while the file's mode has the learn bit. For example, an
// auto parameter is saved in a file of mode "ql" but not in one of mode "h".
bool is_saved(const ParamRecord& entry, unsigned file_mode) {
    if (entry.kind != PIL_KIND_PARAM || !(entry.modified & PIL_MODIFIED_MASK)) return false;
    return (entry.mode_bits & PIL_MODE_LEARN) ||
           ((entry.mode_bits & PIL_MODE_AUTO) && (file_mode & PIL_MODE_LEARN));
}

// The mode of the whole file, from its "mode" parameter.
unsigned file_mode_of(const PILParamTable& table) {
    // A missing "mode" parameter, one that is not a string, an unreadable mode, or auto alone all
    // give a hidden file mode.
    int index = 0;
    if (PIL_find_name(table, "mode", index) != PIL_OK) return PIL_MODE_HIDDEN;
    const ParamRecord& entry = table.entries[static_cast<std::size_t>(index)];
    if (entry.type_code != PIL_TYPE_STRING) return PIL_MODE_HIDDEN;
    // PIL_check_mode may rewrite its text ('+' becomes a blank), so it works on a copy and the
    // stored value is left as read.
    std::string text = *entry.value;
    unsigned bits = 0;
    if (PIL_check_mode(text, bits) != PIL_OK || bits == PIL_MODE_AUTO) return PIL_MODE_HIDDEN;
    return bits;
}

// The extension flags come from single characters anywhere in the string value of pil_ext_indir,
// and other characters are ignored. For example, "$)" turns on environment and parameter
// indirection. With no such parameter, or one that is not a string, no flag is set.
unsigned indirection_flags(const PILParamTable& table) {
    int index = 0;
    if (PIL_find_name(table, "pil_ext_indir", index) != PIL_OK) return 0;
    const ParamRecord& entry = table.entries[static_cast<std::size_t>(index)];
    if (entry.type_code != PIL_TYPE_STRING) return 0;
    unsigned flags = 0;
    for (char c : *entry.value) {
        if (c == '$') flags |= PIL_FLAG_INDIR_ENV;
        if (c == ')') flags |= PIL_FLAG_INDIR_PAR;
        if (c == 'E') flags |= PIL_FLAG_NO_EMPTY_TEMPLATE;
        if (c == '}') flags |= PIL_FLAG_CHAIN;
    }
    return flags;
}

// A file that is missing may be in the middle of its replacement by another
// run and is tried again; one that is not a regular file is refused at once,
// its reason in `refusal`.
FilePtr open_with_retries(const std::string& path, const char* mode, int attempts, std::string& refusal) {
    // Each failed attempt with no refusal sleeps one second, including the last, so 10 attempts
    // can wait about 10 seconds. With attempts of zero or less, nothing is opened.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (FilePtr file = PIL_open_stream(path, mode, &refusal)) return file;
        if (!refusal.empty()) break;
        PIL_sleep(1);
    }
    return nullptr;
}

// The user and the system directory lists of PFILES ("users;systems"); with
// PFILES unset, the working directory for the user copy and no system list.
void split_pfiles(std::string& users, std::string& systems) {
    // For example, PFILES "a:b;c" gives users "a:b" and systems "c". Without a semicolon the whole
    // value is the user list and the system list stays empty.
    users = ".";
    systems.clear();
    if (const char* pfiles = std::getenv("PFILES")) {
        const std::string value = pfiles;
        const std::size_t semicolon = value.find(';');
        users = value.substr(0, semicolon);
        if (semicolon != std::string::npos) systems = value.substr(semicolon + 1);
    }
}

}  // namespace

std::string pfiles_shown() {
    const char* pfiles = std::getenv("PFILES");
    if (!pfiles) return "PFILES unset: the working directory";
    // A value of 300 characters or fewer is shown whole. A longer one is shown by its first 300
    // characters and its length.
    constexpr std::size_t kShown = 300;  // a long list is shown by its start
    const std::string value = pfiles;
    if (value.size() <= kShown) return "PFILES=" + value;
    return "PFILES=" + value.substr(0, kShown) + "... (" + std::to_string(value.size()) + " characters)";
}

void release_table(PILParamTable& table) {
    // The flags are not touched, so PIL_FLAG_WRITTEN survives a release. The path is cleared, so
    // PIL_check_pfile refuses the table afterwards.
    table.entries.clear();
    table.file.reset();
    table.argc = 0;
    table.argv.clear();
    table.read_write = 0;
    table.path.clear();
}

std::string PIL_pfile_name(const std::string& module) {
    // For example, "bin/foo" becomes "foo.par" and "foo.par" stays as it is. ".par" alone is not
    // longer than 4 characters, so it becomes ".par.par".
    std::string name = PIL_cut(after_last_slash(module), kMaxFileBase);
    if (!(name.size() > 4 && ends_with(name, ".par"))) name += ".par";
    return name;
}

int PIL_traverse_token(const std::string& file_name, const std::string& list, std::string& directory,
                       unsigned flags) {
    std::size_t at = 0;
    // The loop runs to list.size() inclusive so that the last item, which has no colon after it,
    // is checked too. Empty items, as in "a::b", are skipped, and an empty list finds nothing.
    while (at <= list.size()) {
        const std::size_t end = std::min(list.find(':', at), list.size());
        const std::string item = list.substr(at, end - at);
        if (!item.empty() && PIL_verify_access(file_name, item, flags, nullptr) == PIL_OK) {
            directory = item;
            return PIL_OK;
        }
        at = end + 1;
    }
    return PIL_NOT_FOUND;
}

int PIL_find_pfiles(const std::string& module, std::string& user_path, std::string& system_path) {
    return guarded([&]() -> int {
        user_path.clear();
        system_path.clear();
        std::string prefix, direct;
        const std::size_t slash = module.rfind('/');
        if (slash != std::string::npos) {
            // A module given with a directory puts that directory ahead of the PFILES user list.
            // If the module itself names a .par file that exists there or could be created, that
            // path becomes the user copy, whatever the search finds.
            const std::string directory = module.substr(0, slash), base = module.substr(slash + 1);
            prefix = directory + ":";
            if (module.size() > 3 && module.find(".par") == module.size() - 4 &&
                (PIL_verify_access(base, directory, PIL_ACCESS_EXISTS, nullptr) == PIL_OK ||
                 PIL_verify_access(base, directory, PIL_ACCESS_CREATE, nullptr) == PIL_OK))
                direct = PIL_cut(module);
        }
        const std::string file = PIL_pfile_name(module);
        std::string users, systems;
        split_pfiles(users, systems);
        // The lists are taken whole, however many directories they hold.
        users = prefix + users;

        std::string directory, system;
        // Only an existing system copy counts, and it is looked up before the user copy.
        if (PIL_traverse_token(file, systems, directory, PIL_ACCESS_EXISTS) == PIL_OK)
            system = PIL_cut(directory + "/" + file);
        // When no user copy exists, a directory that could take one is accepted only if a system
        // copy was found to fill it. Without one, the result is PIL_NO_FILE, not PIL_NOT_FOUND.
        if (PIL_traverse_token(file, users, directory, PIL_ACCESS_EXISTS) != PIL_OK) {
            if (PIL_traverse_token(file, users, directory, PIL_ACCESS_CREATE) != PIL_OK)
                return PIL_fail(PIL_NOT_FOUND, "no parameter file " + file + " in PFILES, and none of its user " +
                                                   "directories can take a new one (" + pfiles_shown() + ")");
            if (system.empty())
                return PIL_fail(PIL_NO_FILE, "no parameter file " + file + " in PFILES (" + pfiles_shown() + ")");
        }
        // Here `directory` is the one from the last successful user search, either an existing
        // copy or a creatable place.
        user_path = direct.empty() ? PIL_cut(directory + "/" + file) : direct;
        system_path = system;
        return PIL_OK;
    });
}

int PIL_pfile_open_only(const std::string& path, int argc, const std::vector<std::string>& argv,
                        int read_write, int attempts, PILParamTable& table) {
    return guarded([&]() -> int {
        table.entries.clear();
        table.file.reset();
        table.argc = argc;
        table.argv.clear();
        // Only the first argc words are kept, so later calls see table.argv and table.argc agree
        // with each other.
        if (argc > 0) table.argv.assign(argv.begin(), argv.begin() + std::min<std::size_t>(argc, argv.size()));
        // Any read_write other than 1 means read-only.
        table.read_write = read_write == 1 ? 1 : 0;
        std::string name = path;
        if (name.empty()) {
            if (table.argv.empty()) return PIL_BAD_ARG;
            // With no path given, the file is named after the first word of argv.
            name = table.argv[0] + ".par";
        }
        std::string refusal;
        table.file = open_with_retries(name, table.read_write ? "r+" : "r", attempts, refusal);
        if (!table.file) {
            // A failed open leaves the path empty, which PIL_check_pfile later refuses.
            table.path.clear();
            const int code = table.read_write ? PIL_FILE_NO_WR : PIL_FILE_NO_RD;
            if (!refusal.empty()) return PIL_fail(code, refusal);
            return table.read_write ? PIL_fail(code, "cannot open " + name + " for reading and writing")
                                    : PIL_fail(code, "cannot open " + name + " for reading");
        }
        table.path = name;
        return PIL_OK;
    });
}

int PIL_pfile_open(const std::string& path, int argc, const std::vector<std::string>& argv, int read_write,
                   int attempts, PILParamTable& table) {
    const int code = PIL_pfile_open_only(path, argc, argv, read_write, attempts, table);
    return code != PIL_OK ? code : PIL_reload_parameters(table);
}

int PIL_reload_parameters(PILParamTable& table) {
    if (const int code = PIL_check_pfile(table)) return code;
    return guarded([&]() -> int {
        table.entries.clear();
        if (!table.file) {
            // Reopened for reading only; the table stays as writable as it was.
            std::string refusal;
            // The file is normally closed at the end of the previous load, so each reload opens it
            // again by path, for reading only.
            table.file = open_with_retries(table.path, "r", kSystemAttempts, refusal);
            if (!table.file)
                return PIL_fail(PIL_FILE_NO_RD,
                                refusal.empty() ? "cannot open " + table.path + " for reading" : refusal);
        }
        std::rewind(table.file.get());
        // Every flag but PIL_FLAG_WRITTEN is cleared before parsing. PIL_parse_line relies on
        // WRITTEN: once the table has been flushed, command-line values are marked but no longer
        // replace the file's values.
        const unsigned written = table.flags & PIL_FLAG_WRITTEN;
        table.flags = written;
        // Positions count only lines that parse as parameters, so the positional argument n goes
        // to the n-th good parameter line. Comments, blank lines and bad lines are skipped.
        int position = 1;
        std::string buffer, copy;
        for (int index = 0;; ++index) {
            const int read = PIL_read_line(table, buffer, index);
            if (read == PIL_ERR_FREAD) break;  // the end of the file
            if (read != PIL_OK) return read;
            ParamRecord entry;
            // A line that fails to parse is still kept, with its code in parse_code; only running
            // out of memory stops the load.
            const int parsed = PIL_parse_line(table, buffer, position, entry, table.argc, table.argv, copy);
            if (parsed == PIL_NO_MEM) return PIL_NO_MEM;
            entry.parse_code = parsed;
            if (const int code = PIL_append_param(table, entry)) return code;
            if (parsed == PIL_OK) ++position;
        }
        // The lenient pass runs over the whole table after all lines are in, so it can attribute
        // each word to any parameter.
        if (const int code = PIL_allow_spaces_cmndarg2value(table)) return code;
        // The final flags combine the file's mode, the changed bit the parsing may have set, the
        // kept written bit and the pil_ext_indir flags.
        table.flags = file_mode_of(table) | (table.flags & PIL_FLAG_CHANGED) | written | indirection_flags(table);
        // The empty-string template is global and is set again on every load. It is taken from
        // PIL_EMPTY_STRING unless the file's pil_ext_indir holds 'E'.
        PILEmptyStringTemplate.reset();
        if (!(table.flags & PIL_FLAG_NO_EMPTY_TEMPLATE)) {
            const char* answer = std::getenv("PIL_EMPTY_STRING");
            if (answer && *answer) PILEmptyStringTemplate = PIL_cut(answer);
        }
        table.file.reset();
        return PIL_OK;
    });
}

int PIL_parcmp(const ParamRecord& a, const ParamRecord& b) {
    const bool pa = a.kind == PIL_KIND_PARAM, pb = b.kind == PIL_KIND_PARAM;
    // Names compare case-sensitively here, unlike PIL_find_name. Parameters sort before all other
    // lines, and other lines tie with each other.
    if (pa && pb) return a.name->compare(*b.name);
    if (pa != pb) return pa ? -1 : 1;
    return 0;
}

void PIL_sort_parameters(const PILParamTable& table, std::vector<int>& list) {
    list.resize(table.entries.size());
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<int>(i);
    // A stable sort keeps the non-parameter lines at the end in their file order.
    std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
        return PIL_parcmp(table.entries[static_cast<std::size_t>(a)], table.entries[static_cast<std::size_t>(b)]) < 0;
    });
}

int PIL_merge_pfiles(PILParamTable& user, PILParamTable& system) {
    return guarded([&]() -> int {
        std::vector<int> users, systems;
        PIL_sort_parameters(user, users);
        PIL_sort_parameters(system, systems);
        std::size_t i = 0, j = 0;
        while (i < users.size() && j < systems.size()) {
            const ParamRecord& u = user.entries[static_cast<std::size_t>(users[i])];
            ParamRecord& s = system.entries[static_cast<std::size_t>(systems[j])];
            // Non-parameter lines sort last, so the first one on either side ends the walk.
            if (u.kind != PIL_KIND_PARAM || s.kind != PIL_KIND_PARAM) break;
            const int order = u.name->compare(*s.name);
            if (order < 0) {
                ++i;
            } else if (order > 0) {
                ++j;
            } else {
                // For example, user "n,i,l,5,1,10" and system "n,i,l,3,1,10" leave the system
                // entry with 5 and the user's line text. A difference in type, mode or range keeps
                // the system's value.
                if (*u.value != *s.value && u.type_code == s.type_code && u.mode_bits == s.mode_bits &&
                    *u.min == *s.min && *u.max == *s.max) {
                    s.value = u.value;
                    s.line = u.line;
                }
                ++i;
                ++j;
            }
        }
        return PIL_OK;
    });
}

// Locking and unlocking do nothing and always report success.
int PIL_lock_pfile(PILParamTable&, int) { return PIL_OK; }
int PIL_unlock_pfile(PILParamTable&) { return PIL_OK; }

namespace {

// True when the table's file already holds `content` and leaving it as it is
// keeps the next load's choice of copy: the user copy must stay newer than
// the system copy, as a rewrite now would make it (whole seconds, as the
// choice compares them). A system copy changed since the load, or in the
// same second as the user copy, has the file rewritten as before.
bool unchanged_on_disk(const PILParamTable& table, const std::string& content) {
    if (!PIL_file_holds(table.path, content)) return false;
    // Only the user copy of the loaded pair needs the time check; any other file holding the same
    // content is left as it is.
    if (table.path != PILUsrPFile || PILSysPFile.empty()) return true;
    int copy = 0, reason = 0;
    return PIL_choose_copy(table.path, PILSysPFile, copy, reason) == PIL_OK && copy == PIL_COPY_USER;
}

}  // namespace

int PIL_flush_parameters(PILParamTable& table) {
    if (const int code = PIL_check_pfile(table)) return code;
    return guarded([&]() -> int {
        const unsigned mode = table.flags & PIL_FLAG_MODE_MASK;
        const bool anything = std::any_of(table.entries.begin(), table.entries.end(),
                                          [&](const ParamRecord& e) { return is_saved(e, mode); });
        // Nothing is written for a read-only table, one unchanged since the load or the last
        // flush, or one with no line to learn.
        if (!anything || table.read_write != 1 || !(table.flags & PIL_FLAG_CHANGED)) return PIL_OK;

        std::string content;
        for (const ParamRecord& e : table.entries) {
            // Lines of any other kind, too short or bad, are left out of the rewritten file.
            if (e.kind == PIL_KIND_PARAM) content += is_saved(e, mode) ? saved_line(e) : *e.line;
            else if (e.kind == PIL_KIND_BLANK || e.kind == PIL_KIND_COMMENT) content += *e.line;
            else continue;
            content.push_back('\n');
        }
        // A run that learns the values the file holds already (the same
        // command line run after run) neither rewrites nor syncs it.
        int code = PIL_OK;
        if (!unchanged_on_disk(table, content)) {
            // The content goes to a separate file first, which PIL_replace_file puts in place of
            // the table's file. A failed write removes that temporary and leaves the old file
            // untouched.
            const std::string temporary = PIL_uniq_fname(table.path);
            FilePtr out = PIL_open_stream(temporary, "w");
            if (!out) return PIL_ERR_FWRITE;
            if (std::fwrite(content.data(), 1, content.size(), out.get()) != content.size()) {
                out.reset();
                std::remove(temporary.c_str());
                return PIL_ERR_FWRITE;
            }
            // release() hands the open stream over to PIL_replace_file.
            code = PIL_replace_file(out.release(), temporary, table.path);
        }
        // Clearing the changed bit makes a second flush without new changes return at once. The
        // written bit stops later loads from applying command-line values again.
        if (code == PIL_OK) {
            table.flags |= PIL_FLAG_WRITTEN;
            table.flags &= ~PIL_FLAG_CHANGED;
        }
        PIL_unlock_pfile(table);
        return code;
    });
}

int PIL_pfile_close(PILParamTable& table, int status) {
    if (PIL_check_pfile(table) != PIL_OK) return PIL_BAD_ARG;
    // Only status 0 flushes; the table is released in either case and the flush result is
    // returned.
    const int code = status == 0 ? PIL_flush_parameters(table) : PIL_OK;
    release_table(table);
    return code;
}

// Neither copy is ever read, copied or replaced unless it is a regular file:
// a FIFO would hold the run up, a device would be read for ever.
int PIL_check_regular_pfiles(const std::string& user_path, const std::string& system_path, int user_code) {
    if (const std::string refusal = PIL_not_regular_file(user_path); !refusal.empty())
        return PIL_fail(user_code, refusal);
    if (const std::string refusal = PIL_not_regular_file(system_path); !refusal.empty())
        return PIL_fail(PIL_FILE_NO_RD, refusal);
    return PIL_OK;
}

int PIL_choose_copy(const std::string& user_path, const std::string& system_path, int& copy, int& reason) {
    if (system_path.empty()) {
        copy = PIL_COPY_USER;
        reason = PIL_CHOSEN_ONLY_COPY;
        return PIL_OK;
    }
    std::time_t system_time = 0, user_time = 0;
    if (const int code = PIL_get_mod_time(system_path, system_time))
        return PIL_fail(code, "cannot read the modification time of " + system_path);
    if (user_path.empty() || PIL_get_mod_time(user_path, user_time) != PIL_OK) {
        copy = PIL_COPY_SYSTEM;
        reason = PIL_CHOSEN_ONLY_COPY;
    } else {
        // For example, a user copy at second 101 and a system copy at 100 choose the user copy as
        // newer. Both at 100 choose the system copy with PIL_CHOSEN_SAME_SECOND. A user copy whose
        // time cannot be read counts as missing.
        copy = user_time > system_time ? PIL_COPY_USER : PIL_COPY_SYSTEM;
        reason = user_time == system_time ? PIL_CHOSEN_SAME_SECOND : PIL_CHOSEN_NEWER;
    }
    return PIL_OK;
}

int PIL_load_pfiles(const std::string& user_path, const std::string& system_path, int argc,
                    const std::vector<std::string>& argv) {
    PILParamTable& table = PILDefaultPFile;
    auto openUser = [&] {
        const int code = PIL_pfile_open(user_path, argc, argv, 1, kUserAttempts, table);
        if (code != PIL_OK) release_table(table);
        return code;
    };
    if (const int code = PIL_check_regular_pfiles(user_path, system_path, PIL_FILE_NO_WR)) return code;
    int copy = 0, reason = 0;
    if (const int code = PIL_choose_copy(user_path, system_path, copy, reason)) return code;
    PILChosenCopy = copy;
    PILChoiceReason = reason;
    // With no system copy, the user copy is loaded as it is, writable.
    if (system_path.empty()) return openUser();
    if (copy == PIL_COPY_SYSTEM) {
        // A newer system copy replaces the user copy, and the user copy is then loaded from that
        // file.
        if (const int code = PIL_file_copy(user_path, system_path))
            return PIL_fail(code, "cannot copy " + system_path + " to " + user_path);
        return openUser();
    }

    PILParamTable user;
    // The system copy is read into the library's table read-only, and the user copy into a local
    // table read-write. The user's values are then merged into the system's layout.
    int code = PIL_pfile_open(system_path, argc, argv, 0, kSystemAttempts, table);
    if (code == PIL_OK) code = PIL_pfile_open(user_path, argc, argv, 1, kUserAttempts, user);
    if (code == PIL_OK) code = PIL_merge_pfiles(user, table);
    if (code != PIL_OK) {
        release_table(user);
        release_table(table);
        return code;
    }
    // The swaps tie the merged table to the user file, writable, so a later flush writes the user
    // copy. The local table takes the system side.
    std::swap(table.file, user.file);
    std::swap(table.read_write, user.read_write);
    std::swap(table.path, user.path);
    // Status 1 closes the local table without flushing it, so the system copy is never written.
    PIL_pfile_close(user, 1);
    return PIL_OK;
}

int find_existing_pfiles(const std::string& module, std::string& user_path, std::string& system_path) {
    user_path.clear();
    system_path.clear();
    const std::string file = PIL_pfile_name(module);
    std::string users, systems;
    split_pfiles(users, systems);
    const std::size_t slash = module.rfind('/');
    if (slash != std::string::npos) {
        users = module.substr(0, slash) + ":" + users;
        // Unlike PIL_find_pfiles, the module's own .par path is taken only if it already exists.
        // Nothing is probed for creation.
        if (module.size() > 3 && module.find(".par") == module.size() - 4 &&
            PIL_verify_access(module.substr(slash + 1), module.substr(0, slash), PIL_ACCESS_EXISTS, nullptr) == PIL_OK)
            user_path = PIL_cut(module);
    }
    std::string directory;
    if (PIL_traverse_token(file, systems, directory, PIL_ACCESS_EXISTS) == PIL_OK)
        system_path = PIL_cut(directory + "/" + file);
    if (user_path.empty() && PIL_traverse_token(file, users, directory, PIL_ACCESS_EXISTS) == PIL_OK)
        user_path = PIL_cut(directory + "/" + file);
    // A user copy or a system copy alone is enough; only when neither exists does the search fail.
    if (user_path.empty() && system_path.empty())
        return PIL_fail(PIL_NO_FILE, "no parameter file " + file + " in PFILES (" + pfiles_shown() + ")");
    return PIL_OK;
}

}  // namespace pil
