/*
 * Wraps file writing, directory creation, shell quoting and process starting for the campaign. The
 * file helpers turn errors into std::runtime_error, while the process helpers report them by
 * return value. run_program is spawn_program followed by a wait, and a caller that wants several
 * processes at once uses spawn_program and waits itself.
 */
#include "sim/campaign/files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// POSIX leaves this declaration to the program; it hands the child this process's environment.
extern char** environ;

namespace campaign {

void write_file_atomically(const std::string& path, std::string_view text) {
  // The process id keeps two processes that write the same path out of each other's temporary
  // file. Staying in the same directory lets the rename replace the target in one step.
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing brings a late write error, such as a full disk, to the check below, before the
    // rename can replace a good file. The enclosing block closes the stream before the rename.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + temporary);
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) throw std::runtime_error("cannot write " + path + ": " + error.message());
}

void make_directories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw std::runtime_error("cannot make the directory " + path + ": " + error.message());
}

std::string shell_quote(std::string_view word) {
  // An empty word is not plain: it has to become '' or the shell would drop it.
  const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789_-+./:=@,") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int spawn_program(const std::vector<std::string>& argv, const std::string& stderr_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.empty() ? "/dev/null" : stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which must stay unchanged until the spawn. argv
  // needs at least one word, because args[0] names the program.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

int exit_status_of(int wait_status) {
  // A process ended by signal 9 gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

int run_program(const std::vector<std::string>& argv, const std::string& stderr_path) {
  const pid_t pid = spawn_program(argv, stderr_path);
  if (pid < 0) return 127;
  int status = 0;
  // A signal that arrives during the wait is no result, so only other errors give up.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  return exit_status_of(status);
}

std::string self_path() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find this program's path: " + error.message());
  return path.string();
}

}  // namespace campaign
