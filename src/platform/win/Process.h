#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Child processes. A process is started from an argument vector with
// posix_spawn, never through a shell, so arguments reach it exactly as given.
//
// Starts `executable` (a path, not searched in PATH) with `arguments` after
// argv[0], in `workingDirectory` when it is not empty. Returns 0 and sets
// `pid`, or the errno value of the failure (the executable missing or not
// executable, the folder missing).
int SpawnProcess(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::string& workingDirectory, pid_t& pid);

// True while the process runs. A child of ours that has exited is reaped
// here first, so an exited child is never reported as running.
bool IsProcessAlive(pid_t pid);

// SIGKILL, then reaps the process when it is our child. True when the
// signal was delivered.
bool KillProcess(pid_t pid);
