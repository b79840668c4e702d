/*
 * Starts child processes, tests whether a process exists and kills it, using POSIX calls.
 * SpawnProcess leaves the child to be reaped by its parent, and both IsProcessAlive and
 * KillProcess do that as part of their work. Once either has collected the child, its pid may be
 * reused by the system and should no longer be kept.
 */
#include "platform/win/Process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace {

// Frees the spawn file actions on every path out of SpawnProcess.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

int SpawnProcess(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::string& workingDirectory, pid_t& pid) {
  pid = 0;
  if (executable.empty()) return ENOENT;
  std::vector<char*> argv;
  // Two extra slots: the program's own name in front and the null pointer that ends the list.
  argv.reserve(arguments.size() + 2);
  // The pointers borrow from the caller's strings, which outlive the spawn call; the casts only
  // satisfy its signature.
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  if (!workingDirectory.empty()) {
    // The directory changes in the child alone; the calling process keeps its own.
    const int error = posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory.c_str());
    if (error != 0) return error;
  }
  pid_t child = 0;
  // The path is used as given, with no PATH search, and the child inherits this process's
  // environment. Errors come back as the return value, not in errno.
  const int error = posix_spawn(&child, executable.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (error != 0) return error;
  pid = child;
  return 0;
}

bool IsProcessAlive(pid_t pid) {
  // Zero and negative values address process groups or any child in waitpid and kill, so they must
  // not get through.
  if (pid <= 0) return false;
  int status = 0;
  // WNOHANG makes this a poll. It also reaps an exited child, which would otherwise remain as a
  // zombie that kill still finds.
  const pid_t reaped = waitpid(pid, &status, WNOHANG);
  if (reaped == pid) return false;  // our child, exited just now
  if (reaped == 0) return true;     // our child, still running
  // Not our child: it exists when a signal could reach it.
  return kill(pid, 0) == 0 || errno == EPERM;
}

bool KillProcess(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, SIGKILL) != 0) return false;
  int status = 0;
  // Waits until a killed child is reaped, retrying when a signal interrupts. For a process that is
  // not our child waitpid fails at once, so true then means only that the signal was sent.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}
