// Small file and process helpers of the campaign.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace campaign {

// Writes `text` to `path` through a temporary file beside it and a rename,
// so a reader never sees half a file; throws std::runtime_error.
void write_file_atomically(const std::string& path, std::string_view text);
void make_directories(const std::string& path);

// `word` quoted for a POSIX shell when it needs quoting.
std::string shell_quote(std::string_view word);

// Starts `argv` (a name without a slash looked up on PATH) with its
// standard output to /dev/null and its standard error to `stderr_path`
// (empty: /dev/null); returns its process id, or -1.
int spawn_program(const std::vector<std::string>& argv, const std::string& stderr_path = {});
// A status of waitpid as the shell reports it (128 + the signal).
int exit_status_of(int wait_status);

// Runs `argv` with its standard output to /dev/null and its standard error
// to `stderr_path` (empty: /dev/null), waits for it, and returns its exit
// status (128 + the signal when one ended it; 127 when it could not start).
int run_program(const std::vector<std::string>& argv, const std::string& stderr_path = {});

// The path of this program.
std::string self_path();

}  // namespace campaign
