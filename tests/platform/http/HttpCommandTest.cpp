/*
 * Tests CHttpCommand against local servers, from plain GETs to shutdown with requests in flight.
 * HttpGetEx takes a plain function and a context pointer; here Record stores the outcome in the
 * Answer behind that pointer. Answers are delivered through the message loop on the thread that
 * runs it, so the tests alternate between starting requests and running the loop. Much of the
 * effort goes into proving that a callback does not happen: after deletion, replacement or
 * UnInitGlobalCommand, the loop is run on and the count must still be zero.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpServerFixture.h"
#include "TestServers.h"
#include "platform/fulcrum/HttpCommand.h"
#include "platform/fulcrum/HttpOptions.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/win/MessageLoop.h"

namespace {

// et and ec start at -1 because 0 in both means success.
struct Answer {
  int calls = 0;
  std::string body;
  int et = -1;
  int ec = -1;
  std::thread::id thread;
};

// The context must point to an Answer that lives until the callback has run or the command has
// been cancelled.
void Record(void* context, const std::string& body, int et, int ec) {
  auto* answer = static_cast<Answer*>(context);
  ++answer->calls;
  answer->body = body;
  answer->et = et;
  answer->ec = ec;
  answer->thread = std::this_thread::get_id();
}

// Returns false when the time runs out. Blocking the thread in some other way would not work,
// since the callback can only run from this loop.
bool RunUntilAnswered(const Answer& answer, uint32_t milliseconds = 5000) {
  return Loop().RunUntil([&] { return answer.calls > 0; }, milliseconds);
}

class HttpCommandTest : public HttpServerTest {};

TEST_F(HttpCommandTest, PlainGetReturnsTheBodyOnceOnTheUiThread) {
  Answer answer;
  CHttpCommand command;
  // After the context come extra header lines, whether redirects are followed, and an IP address
  // to connect to in place of the URL's host. Empty strings leave the headers and address at their
  // defaults.
  ASSERT_TRUE(command.HttpGetEx(Http("/hello.txt"), Record, &answer, L"", true, L""));
  ASSERT_TRUE(RunUntilAnswered(answer));
  // Runs on after the first answer so that a duplicate would raise the count above 1.
  Loop().RunFor(100);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.et, 0);
  EXPECT_EQ(answer.ec, 0);
  EXPECT_EQ(answer.body, kHello);
  EXPECT_EQ(answer.thread, std::this_thread::get_id());
}

// Error values come in pairs: et 6 carries the HTTP status in ec, et 5 carries a curl code, and 3
// with 3002 is the command's own time-out.
TEST_F(HttpCommandTest, FailedGetsReportTheirErrorValues) {
  SilentServer silent;
  const std::wstring silentUrl = CodeConversion::utf82t("http://127.0.0.1:" + std::to_string(silent.port()) + "/");
  const std::wstring refusedUrl =
      CodeConversion::utf82t("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/");
  // Each row gives its own limits, so one case can use a short time-out or a 1000-byte cap while
  // the others get 5 seconds and 1 MiB.
  struct Case {
    const char* what;
    std::wstring url;
    std::wstring connectIp;
    bool withCa;
    uint32_t timeoutMs;
    size_t maxBody;
    int et;
    int ec;
  };
  // The row for other.test supplies both the CA and the address, which leaves the name mismatch as
  // the only reason to fail. The two cap rows differ in when the excess is known: a declared
  // length tells at once, while a chunked body has to be counted as it arrives.
  const Case cases[] = {
      {"missing file", Http("/missing.txt"), L"", false, 5000, 1 << 20, 6, 404},
      {"connection refused", refusedUrl, L"", false, 5000, 1 << 20, 5, 7},
      {"HTTPS without the CA", Https("127.0.0.1", "/hello.txt"), L"", false, 5000, 1 << 20, 5, 51},
      {"HTTPS to a name not in the certificate", Https("other.test", "/hello.txt"), L"127.0.0.1", true, 5000, 1 << 20,
       5, 51},
      {"server that never answers", silentUrl, L"", false, 300, 1 << 20, 3, 3002},
      {"declared length past the cap", Http("/hello.txt"), L"", false, 5000, 1000, 5, 63},
      {"chunked body past the cap", Http("/chunked"), L"", false, 5000, 1000, 5, 63},
  };
  for (const Case& c : cases) {
    // The CA file is a process-wide setting, so it is set in every turn; otherwise a row without
    // the CA would inherit it from the row before.
    SetHttpExtraCaFile(c.withCa ? CaFile() : L"");
    Answer answer;
    CHttpCommand command;
    command.SetTimeout(c.timeoutMs);
    command.SetMaxBodySize(c.maxBody);
    ASSERT_TRUE(command.HttpGetEx(c.url, Record, &answer, L"", true, c.connectIp)) << c.what;
    ASSERT_TRUE(RunUntilAnswered(answer)) << c.what;
    EXPECT_EQ(answer.calls, 1) << c.what;
    EXPECT_EQ(answer.et, c.et) << c.what;
    EXPECT_EQ(answer.ec, c.ec) << c.what;
  }
}

TEST_F(HttpCommandTest, HttpsVerifiedWithTheExtraCa) {
  SetHttpExtraCaFile(CaFile());
  struct Case {
    std::wstring url;
    std::wstring connectIp;
  };
  // The certificate is checked against the host in the URL, not the address connected to, so
  // vdd.test passes although the connection goes to 127.0.0.1.
  const Case cases[] = {{Https("127.0.0.1", "/hello.txt"), L""}, {Https("vdd.test", "/hello.txt"), L"127.0.0.1"}};
  for (const Case& c : cases) {
    Answer answer;
    CHttpCommand command;
    ASSERT_TRUE(command.HttpGetEx(c.url, Record, &answer, L"", true, c.connectIp));
    ASSERT_TRUE(RunUntilAnswered(answer));
    EXPECT_EQ(answer.et, 0) << answer.ec;
    EXPECT_EQ(answer.body, kHello);
  }
}

TEST_F(HttpCommandTest, TrailingArgumentsSendHeadersFollowRedirectsAndPickTheAddress) {
  Answer followed;
  Answer notFollowed;
  Answer header;
  Answer byName;
  // Four commands are needed for four requests at once, as a new GET on one command replaces the
  // one it has in flight.
  CHttpCommand a, b, c, d;
  ASSERT_TRUE(a.HttpGetEx(Http("/redirect"), Record, &followed, L"", true, L""));
  ASSERT_TRUE(b.HttpGetEx(Http("/redirect"), Record, &notFollowed, L"", false, L""));
  // Header lines are separated by CRLF, with none after the last. The body checked below is the
  // value of the second header, so the text was split and sent.
  ASSERT_TRUE(c.HttpGetEx(Http("/header"), Record, &header, L"Accept: */*\r\nX-Vdd-Test: hello", true, L""));
  const std::wstring byNameUrl =
      CodeConversion::utf82t("http://vdd.test:" + std::to_string(Server().httpPort()) + "/hello.txt");
  ASSERT_TRUE(d.HttpGetEx(byNameUrl, Record, &byName, L"", true, L"127.0.0.1"));
  ASSERT_TRUE(
      Loop().RunUntil([&] { return followed.calls && notFollowed.calls && header.calls && byName.calls; }, 5000));
  EXPECT_EQ(followed.body, kHello);
  // A redirect that is not followed counts as success, and the caller receives the redirect's own
  // body.
  EXPECT_EQ(notFollowed.et, 0);
  EXPECT_NE(notFollowed.body, kHello);  // the server's redirect page
  EXPECT_EQ(header.body, "hello");
  EXPECT_EQ(byName.et, 0);
  EXPECT_EQ(byName.body, kHello);
}

TEST_F(HttpCommandTest, ManyConcurrentGetsAreEachAnsweredOnceOnTheUiThread) {
  constexpr int kCount = 64;
  // Created at full size because each request keeps a pointer to its element.
  std::vector<Answer> answers(kCount);
  std::vector<std::unique_ptr<CHttpCommand>> commands;
  for (int i = 0; i < kCount; ++i) {
    // Held by pointer so that the commands stay in place while the vector grows.
    commands.push_back(std::make_unique<CHttpCommand>());
    // Indices 3, 7, 11 and so on ask for the missing file, which makes 16 of the 64 requests end
    // in 404 and shows that results are not mixed up between commands.
    const std::string path = i % 4 == 3 ? "/missing.txt" : "/hello.txt";
    ASSERT_TRUE(commands.back()->HttpGetEx(Http(path), Record, &answers[i], L"", true, L""));
  }
  auto allAnswered = [&] {
    for (const Answer& answer : answers)
      if (answer.calls == 0) return false;
    return true;
  };
  ASSERT_TRUE(Loop().RunUntil(allAnswered, 10000));
  Loop().RunFor(200);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(answers[i].calls, 1) << i;
    EXPECT_EQ(answers[i].thread, std::this_thread::get_id()) << i;
    if (i % 4 == 3) {
      EXPECT_EQ(answers[i].ec, 404) << i;
    } else {
      EXPECT_EQ(answers[i].body, kHello) << i;
    }
  }
}

TEST_F(HttpCommandTest, SequentialGetsReuseTheConnection) {
  // The command is destroyed at the end of each turn, so the connection can only be reused if it
  // is kept outside the command.
  for (int i = 0; i < 2; ++i) {
    Answer answer;
    CHttpCommand command;
    ASSERT_TRUE(command.HttpGetEx(Http("/hello.txt?reuse"), Record, &answer, L"", true, L""));
    ASSERT_TRUE(RunUntilAnswered(answer));
  }
  // access.log lines: "<connection> GET /hello.txt 200"; find the two of this test.
  std::istringstream log(Server().ReadFile("access.log"));
  // Other requests for the same file may be in the log, and the query string is not part of the
  // logged path. That is why the last two matching entries are compared.
  std::vector<std::string> connections;
  std::string connection, method, uri, status;
  while (log >> connection >> method >> uri >> status) {
    if (uri == "/hello.txt") connections.push_back(connection);
  }
  // Stops the test before the index arithmetic below, where size() - 2 would wrap around with
  // fewer than two entries.
  ASSERT_GE(connections.size(), 2u);
  EXPECT_EQ(connections[connections.size() - 1], connections[connections.size() - 2]);
}

// Covers two stages of a request: one still waiting for the server, and one that has finished but
// whose answer has not been delivered.
TEST_F(HttpCommandTest, DeletedCommandNeverCallsBack) {
  SilentServer silent;
  const std::wstring silentUrl = CodeConversion::utf82t("http://127.0.0.1:" + std::to_string(silent.port()) + "/");
  Answer inFlight;
  auto waiting = std::make_unique<CHttpCommand>();
  ASSERT_TRUE(waiting->HttpGetEx(silentUrl, Record, &inFlight, L"", true, L""));
  // This one's answer reaches the UI queue before the command goes.
  Answer queued;
  auto answered = std::make_unique<CHttpCommand>();
  ASSERT_TRUE(answered->HttpGetEx(Http("/hello.txt"), Record, &queued, L"", true, L""));
  // Sleeping rather than running the loop lets the transfer finish while its answer stays
  // undelivered.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  waiting.reset();
  answered.reset();
  // Gives a stray callback time to show itself before the counts are checked.
  Loop().RunFor(500);
  EXPECT_EQ(inFlight.calls, 0);
  EXPECT_EQ(queued.calls, 0);
}

// A command has one request at a time: the second call abandons the first, whose callback must not
// run even though the second completes.
TEST_F(HttpCommandTest, NewGetReplacesTheOneInFlight) {
  SilentServer silent;
  Answer first;
  Answer second;
  CHttpCommand command;
  ASSERT_TRUE(command.HttpGetEx(CodeConversion::utf82t("http://127.0.0.1:" + std::to_string(silent.port()) + "/"),
                                Record, &first, L"", true, L""));
  ASSERT_TRUE(command.HttpGetEx(Http("/hello.txt"), Record, &second, L"", true, L""));
  ASSERT_TRUE(RunUntilAnswered(second));
  Loop().RunFor(200);
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.body, kHello);
}

// The callback may destroy the command that is calling it, so the command must not touch its own
// members once the callback has returned.
TEST_F(HttpCommandTest, CommandDeletedInsideItsCallback) {
  struct Owner {
    CHttpCommand* command = nullptr;
    int calls = 0;
  } owner;
  owner.command = new CHttpCommand;
  // Without captures the lambda converts to the plain function pointer that HttpGetEx takes; its
  // state travels in the context.
  auto deleteInside = [](void* context, const std::string&, int, int) {
    auto* self = static_cast<Owner*>(context);
    ++self->calls;
    delete self->command;
    self->command = nullptr;
  };
  ASSERT_TRUE(owner.command->HttpGetEx(Http("/hello.txt"), deleteInside, &owner, L"", true, L""));
  ASSERT_TRUE(Loop().RunUntil([&] { return owner.calls > 0; }, 5000));
  Loop().RunFor(100);
  EXPECT_EQ(owner.calls, 1);
  EXPECT_EQ(owner.command, nullptr);
}

TEST_F(HttpCommandTest, UnInitWithGetsInFlightIsPromptAndSilent) {
  SilentServer silent;
  const std::wstring silentUrl = CodeConversion::utf82t("http://127.0.0.1:" + std::to_string(silent.port()) + "/");
  constexpr int kCount = 8;
  std::vector<Answer> answers(kCount);
  // Built at full size and not resized, so the commands do not move while their requests are
  // pending.
  std::vector<CHttpCommand> commands(kCount);
  for (int i = 0; i < kCount; ++i) {
    // A time-out of 60 seconds is far above the 5 seconds allowed for shutdown, so an UnInit that
    // waited for the requests to end by themselves would fail the test.
    commands[i].SetTimeout(60000);
    ASSERT_TRUE(commands[i].HttpGetEx(silentUrl, Record, &answers[i], L"", true, L""));
  }
  Loop().RunFor(200);  // the GETs are connected and waiting
  // And one whose answer already waits in the UI queue.
  Answer queued;
  CHttpCommand answered;
  ASSERT_TRUE(answered.HttpGetEx(Http("/hello.txt"), Record, &queued, L"", true, L""));
  // The loop is not run here, so the finished answer is still undelivered when UnInitGlobalCommand
  // is called.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(CHttpCommand::UnInitGlobalCommand());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(CHttpCommand::UnInitGlobalCommand());  // idempotent
  // The commands still exist at this point, so silence here is due to UnInitGlobalCommand and not
  // to their destruction.
  Loop().RunFor(300);
  for (const Answer& answer : answers) EXPECT_EQ(answer.calls, 0);
  EXPECT_EQ(queued.calls, 0);

  // Without the workshop a GET is refused; after a new Init it works again.
  Answer refused;
  CHttpCommand command;
  EXPECT_FALSE(command.HttpGetEx(Http("/hello.txt"), Record, &refused, L"", true, L""));
  Loop().RunFor(100);
  EXPECT_EQ(refused.calls, 0);
  // Initialising twice in a row must also succeed and leave the commands usable.
  ASSERT_TRUE(CHttpCommand::InitGlobalCommand());
  ASSERT_TRUE(CHttpCommand::InitGlobalCommand());  // idempotent
  Answer again;
  // Uses the same command that was refused above, which shows that a refusal leaves it fit for a
  // later request.
  ASSERT_TRUE(command.HttpGetEx(Http("/hello.txt"), Record, &again, L"", true, L""));
  ASSERT_TRUE(RunUntilAnswered(again));
  EXPECT_EQ(again.body, kHello);
}

}  // namespace
