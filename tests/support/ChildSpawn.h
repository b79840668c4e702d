#pragma once

// Starts a child process for the tests that run real programs: the argument
// vector as given (no shell), stdout (and, when asked, stdin) on pipes owned
// by the caller, stderr into a file.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace test_support {

struct ChildPipes {
  pid_t pid = -1;
  int in = -1;   // the child's stdin, when asked for
  int out = -1;  // the child's stdout
};

inline bool SpawnChild(std::vector<std::string> argv, const std::string& stderrPath, bool withStdin,
                       ChildPipes& child) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipe(out) != 0) return false;
  if (withStdin && pipe(in) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (withStdin) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const int spawned = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (withStdin) close(in[0]);
  if (spawned != 0) {
    close(out[0]);
    if (withStdin) close(in[1]);
    child = ChildPipes{};
    return false;
  }
  child.out = out[0];
  child.in = withStdin ? in[1] : -1;
  return true;
}

}  // namespace test_support
