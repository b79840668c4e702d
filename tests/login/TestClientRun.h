#pragma once

// What the test client programs (vdd-login-client, vdd-transfer-client)
// share: one output line at a time on stdout, log records on stderr, and the
// controller run on this thread's loop with the commands read from stdin
// executed on that loop.

#include <functional>
#include <string>

#include "DAEvents.h"

class MessageLoop;

namespace test_client {

void PrintLine(const std::string& line);

struct Options {
  std::string urls;    // --ls: the login-service URLs
  std::string caFile;  // --ca: an extra CA file for HTTPS
  unsigned userInfo = 0;  // --user-info
};

// Reads "--ls URLS [--ca FILE] [--user-info N]"; false without --ls.
bool ParseOptions(int argc, char** argv, Options& options);

// Loads the settings, runs DoInit with `listener` registered, prints
// "ready client_id=<id>", logs in and runs the loop. Every line on stdin is
// handed to `execute` on the loop; the loop ends when `execute` quits it or
// stdin ends. `beforeStop` runs on this thread after the loop, before
// DoUnInit. Returns the process's exit status.
int Run(const Options& options, DAEventListener& listener,
        const std::function<void(const std::string& line, MessageLoop& loop)>& execute,
        const std::function<void()>& beforeStop = {});

}  // namespace test_client
