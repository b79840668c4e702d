/*
 * Starts real programs and checks how a child is started, watched, killed and reaped. The state
 * letter in /proc serves as an independent witness of whether a child is a zombie or gone, next to
 * the answer of IsProcessAlive. Polling with a limit takes the place of fixed waits, since a child
 * ends in its own time.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../../support/ScopedTempDir.h"
#include "platform/win/Process.h"

namespace {

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 when gone.
char ProcState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The program name stands in parentheses and may itself hold spaces or a ')', so the search is
  // for the last one. In "12 (a) b) Z 1" the letter is two places after it.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

bool WaitFor(auto condition) {
  // Gives up after 500 pauses of 10 ms, about 5 seconds.
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Process, ExitedChildIsReapedAndNotSeenAsRunning) {
  pid_t pid = 0;
  ASSERT_EQ(SpawnProcess("/bin/true", {}, "", pid), 0);
  ASSERT_GT(pid, 0);
  // Unreaped, the exited child stays a zombie that a signal can still reach.
  ASSERT_TRUE(WaitFor([&] { return ProcState(pid) == 'Z'; }));
  // This call does the reaping, so the zombie has to be seen before it. Afterwards the entry in
  // /proc is gone.
  EXPECT_FALSE(IsProcessAlive(pid));
  EXPECT_EQ(ProcState(pid), 0) << "the zombie was reaped";
}

TEST(Process, RunningChildIsAliveUntilKilled) {
  pid_t pid = 0;
  ASSERT_EQ(SpawnProcess("/bin/sleep", {"30"}, "", pid), 0);
  EXPECT_TRUE(IsProcessAlive(pid));
  EXPECT_TRUE(IsProcessAlive(pid)) << "asking again does not consume the child";
  EXPECT_TRUE(KillProcess(pid));
  // Needs no polling: once KillProcess has returned, the child is dead and already reaped.
  EXPECT_FALSE(IsProcessAlive(pid));
  EXPECT_EQ(ProcState(pid), 0);
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  ScopedTempDir dir;
  // A shell would split, unquote or run parts of these; touch gets each as one name.
  const std::string names[] = {"two words", "semi;colon", "\"double\" 'single'", "$(echo x)|pipe&"};
  pid_t pid = 0;
  ASSERT_EQ(SpawnProcess("/usr/bin/touch", {names[0], names[1], names[2], names[3]}, dir.path().string(), pid), 0);
  ASSERT_TRUE(WaitFor([&] { return !IsProcessAlive(pid); }));
  for (const std::string& name : names) EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
  // Exactly four entries, so no argument was split into further names.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

TEST(Process, FailuresAreErrnoValues) {
  // A value other than 0, to show that a failed start resets it.
  pid_t pid = 123;
  EXPECT_EQ(SpawnProcess("/nonexistent/helper", {}, "", pid), ENOENT);
  EXPECT_EQ(pid, 0);
  EXPECT_NE(SpawnProcess("/bin/true", {}, "/nonexistent/folder", pid), 0);
  EXPECT_EQ(pid, 0);
  EXPECT_NE(SpawnProcess("", {}, "", pid), 0);
  // To kill(), 0 and negative numbers mean process groups, so they must not be taken for one
  // process.
  EXPECT_FALSE(IsProcessAlive(0));
  EXPECT_FALSE(IsProcessAlive(-1));
  EXPECT_FALSE(KillProcess(0));
}

TEST(Process, ProcessThatIsNotOurChild) {
  EXPECT_TRUE(IsProcessAlive(1)) << "init exists and is not ours to reap";
}

}  // namespace
