// Where parameter files are (PFILES), loading a user and a system copy into
// the library's table, merging them, and writing the table back.
#ifndef ZOR_PIL_FILES_H
#define ZOR_PIL_FILES_H

#include "table.h"

#include <string>
#include <vector>

namespace pil {

// Attempts to open a user copy and a system copy, one second apart.
constexpr int kUserAttempts = 10;
constexpr int kSystemAttempts = 5;

// "<module>.par" of a module name or path.
std::string PIL_pfile_name(const std::string& module);
// Finds the user and system copies of a module's file, probing for a
// directory that could take a new user copy.
int PIL_find_pfiles(const std::string& module, std::string& user_path, std::string& system_path);
// Finds the existing user and system copies as PIL_find_pfiles does, but
// creates nothing, not even for a moment.
int find_existing_pfiles(const std::string& module, std::string& user_path, std::string& system_path);
// The first directory of a colon-separated list holding `file_name` with the
// access `flags` (PIL_ACCESS_*).
int PIL_traverse_token(const std::string& file_name, const std::string& list, std::string& directory,
                       unsigned flags);
// Opens a file for `table`, which it empties; read_write 1 opens it for
// writing back too. PIL_pfile_open also reads it.
int PIL_pfile_open_only(const std::string& path, int argc, const std::vector<std::string>& argv,
                        int read_write, int attempts, PILParamTable& table);
int PIL_pfile_open(const std::string& path, int argc, const std::vector<std::string>& argv, int read_write,
                   int attempts, PILParamTable& table);
// Reads the table's file again into its entries.
int PIL_reload_parameters(PILParamTable& table);
int PIL_parcmp(const ParamRecord& a, const ParamRecord& b);
// The indices of the table's parameter lines, sorted by name.
void PIL_sort_parameters(const PILParamTable& table, std::vector<int>& list);
// `system` takes the user's value of each parameter both hold with the same
// type, mode and range.
int PIL_merge_pfiles(PILParamTable& user, PILParamTable& system);
// Writes the learned values back to the table's file, replacing it whole.
int PIL_flush_parameters(PILParamTable& table);
// Flushes (status 0 only) and frees the table.
int PIL_pfile_close(PILParamTable& table, int status);
// PIL_OK when each of the two copies that exists is a regular file; else the
// refusal, with `user_code` for the user copy and PIL_FILE_NO_RD for the
// system copy.
int PIL_check_regular_pfiles(const std::string& user_path, const std::string& system_path, int user_code);
// The copy a table is loaded from when both may exist: the user copy when
// it was modified after the system copy, in whole seconds, else the system
// copy (a missing user copy, or both of the same second). Sets `copy` to
// PIL_COPY_USER or PIL_COPY_SYSTEM and `reason` to a PIL_CHOSEN_* code; a
// system copy whose time cannot be read is a failure.
// REQUIRES: at least one of the paths is not empty.
int PIL_choose_copy(const std::string& user_path, const std::string& system_path, int& copy, int& reason);
// Loads the library's table from the user and the system copy.
int PIL_load_pfiles(const std::string& user_path, const std::string& system_path, int argc,
                    const std::vector<std::string>& argv);
int PIL_lock_pfile(PILParamTable& table, int mode);
int PIL_unlock_pfile(PILParamTable& table);

// Frees everything of a table but its flags, usable or not.
void release_table(PILParamTable& table);
// PFILES as the failure details show it.
std::string pfiles_shown();

}  // namespace pil

#endif
