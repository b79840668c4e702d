/*
 * Runs the controller as a console program that is driven by lines on standard input and answers
 * with lines on standard output. Run sets up the log and the configuration, starts the controller,
 * begins the login and then stays in the message loop of the calling thread. A second thread reads
 * the commands and posts them to that loop, so they run on the same thread as the controller. Once
 * the loop ends, things are taken down in reverse: listener, controller, reader, log.
 */
#include "TestClientRun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "AppConfig.h"
#include "DAMain.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"
#include "platform/win/MessageLoop.h"

namespace test_client {
namespace {

class StderrSink final : public ILogSink {
 public:
  void Write(const LogEntry& entry) override {
    // The log goes to stderr, which leaves stdout to the answer lines.
    std::fprintf(stderr, "%d %s: %s\n", entry.level, CodeConversion::t2utf8(entry.tag).c_str(),
                 CodeConversion::t2utf8(entry.text).c_str());
  }
};

}  // namespace

void PrintLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Flushed at once, since a program reading through a pipe would otherwise wait for a full
  // buffer.
  std::fflush(stdout);
}

bool ParseOptions(int argc, char** argv, Options& options) {
  // Takes names and values in pairs. A last name without a value is ignored, and an unknown name
  // is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--ls") == 0)
      options.urls = argv[i + 1];
    else if (std::strcmp(argv[i], "--ca") == 0)
      options.caFile = argv[i + 1];
    else if (std::strcmp(argv[i], "--user-info") == 0)
      options.userInfo = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  return !options.urls.empty();
}

int Run(const Options& options, DAEventListener& listener,
        const std::function<void(const std::string& line, MessageLoop& loop)>& execute,
        const std::function<void()>& beforeStop) {
  StderrSink sink;
  AddLogSink(&sink);
  CAppConfig& config = CSingleton<CAppConfig>::Instance();
  config.Load();
  // Has to follow Load, so that the option wins over the stored setting.
  if (!options.caFile.empty()) config.m_strHttpsCaFile = CodeConversion::utf82t(options.caFile);

  MessageLoop& loop = MessageLoop::ForCurrentThread();
  CDAMain& controller = CDAMain::Instance();
  controller.m_uUserInfo = options.userInfo;
  controller.DoInit();
  controller.AddListener(&listener);
  PrintLine("ready client_id=" + std::to_string(controller.m_uClientId));

  // Commands are read on their own thread and run on the loop.
  std::thread reader([&loop, &execute] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // The line is copied because the reader goes on to overwrite it; execute and loop outlive
      // the thread and are held by reference.
      loop.Post([line, &execute, &loop] { execute(line, loop); });
      // Ends only the reading. The loop goes on until execute handles the same line and quits it.
      if (line == "quit") return;
    }
    // End of input without "quit" stops the loop as well.
    loop.Post([&loop] { loop.Quit(); });
  });

  controller.Login(CodeConversion::utf82t(options.urls));
  loop.Run();
  if (beforeStop) beforeStop();
  controller.RemoveListener(&listener);
  controller.DoUnInit();
  // Returns once the reader has seen "quit" or the end of input.
  reader.join();
  RemoveLogSink(&sink);
  return 0;
}

}  // namespace test_client
