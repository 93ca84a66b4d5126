// Operating-system services of the parameter library: file status, access
// checks, copying, atomic replacement, sleeping, temporary names, and the
// terminal input and output of prompts.
#ifndef ZOR_PIL_SYS_H
#define ZOR_PIL_SYS_H

#include "table.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace pil {

int PIL_get_mod_time(const std::string& path, std::time_t& mtime);
int PIL_get_file_size(const std::string& path, long long& size);
int PIL_file_copy(const std::string& destination, const std::string& source);
// Whether `file_name` in `directory` has the access `flags` (PIL_ACCESS_*);
// `mtime`, when given, receives its modification time.
int PIL_verify_access(const std::string& file_name, const std::string& directory, unsigned flags,
                      std::time_t* mtime);
void PIL_sleep(unsigned seconds);
std::string PIL_uniq_fname(const std::string& path);
// Opens `path` as fopen would in `mode`, but only when it is a regular file,
// and never blocks (a FIFO, a device). When the path exists but is not a
// regular file, `refusal` (when given) receives the reason in words.
FilePtr PIL_open_stream(const std::string& path, const char* mode, std::string* refusal = nullptr);
// "PATH is not a regular file (a FIFO)" for a path that exists but is not a
// regular file; empty text otherwise.
std::string PIL_not_regular_file(const std::string& path);
// Makes the written temporary durable, gives it the permissions of `path` and
// renames it over `path`; `temporary` is closed whatever the outcome.
int PIL_replace_file(std::FILE* temporary, const std::string& temporary_path, const std::string& path);
// True when `path` is a regular file that holds exactly `content`; false when
// it differs, is missing, is no regular file or cannot be read.
bool PIL_file_holds(const std::string& path, const std::string& content);
int PIL_file_exists(const char* path);
int PIL_file_readable(const char* path);
int PIL_file_writable(const char* path);
int PIL_file_testable(const char* path);
int PIL_show_prompt(const std::string& prompt);
int PIL_read_answer(std::string& answer);

}  // namespace pil

#endif
