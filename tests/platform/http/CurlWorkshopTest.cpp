/*
 * Tests CCurlWorkshop directly, below the command layer: it accepts transfers only between Init
 * and UnInit, and Submit may be called from several threads. Each transfer carries a callback that
 * fills an Ended slot. Those callbacks arrive on the test's own thread, which plays the UI thread,
 * so a test has to run the message loop to see any result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpServerFixture.h"
#include "platform/fulcrum/CurlWorkshop.h"
#include "platform/fulcrum/HttpBufferedTransfer.h"

namespace {

class CurlWorkshopTest : public HttpServerTest {};

// The error starts at {-1, -1} so that an untouched slot cannot pass for success, which is {0, 0}.
struct Ended {
  int calls = 0;
  std::string body;
  HttpErrorValue error{-1, -1};
  std::thread::id thread;
};

// The callback holds a reference to ended, which must therefore outlive the transfer and stay at
// its address.
std::shared_ptr<CHttpBufferedTransfer> Get(const std::wstring& url, Ended& ended) {
  HttpRequest request;
  request.url = url;
  return std::make_shared<CHttpBufferedTransfer>(request, [&ended](const std::string& body, HttpErrorValue error) {
    ++ended.calls;
    ended.body = body;
    ended.error = error;
    ended.thread = std::this_thread::get_id();
  });
}

TEST_F(CurlWorkshopTest, SubmissionsFromManyThreadsEndOnTheUiThread) {
  CCurlWorkshop workshop;
  ASSERT_TRUE(workshop.Init());
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  // Sized once before the threads start, as the callbacks refer to the elements. Slot t * kEach +
  // i belongs to one transfer: thread 2 with i = 3 uses slot 19.
  std::vector<Ended> ended(kThreads * kEach);
  std::atomic<int> accepted{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs.
    submitters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (workshop.Submit(Get(Http("/hello.txt"), ended[t * kEach + i]))) ++accepted;
      }
    });
  }
  for (std::thread& submitter : submitters) submitter.join();
  ASSERT_EQ(accepted.load(), kThreads * kEach);
  auto allEnded = [&] {
    for (const Ended& e : ended)
      if (e.calls == 0) return false;
    return true;
  };
  ASSERT_TRUE(Loop().RunUntil(allEnded, 10000));
  // Keeps the loop running a little longer so that a second callback for the same transfer would
  // be counted.
  Loop().RunFor(100);
  for (const Ended& e : ended) {
    EXPECT_EQ(e.calls, 1);
    EXPECT_EQ(e.error, (HttpErrorValue{0, 0}));
    EXPECT_EQ(e.body, kHello);
    EXPECT_EQ(e.thread, std::this_thread::get_id());
  }
}

TEST_F(CurlWorkshopTest, RefusesWhileStoppedAndRunsAgainAfterInit) {
  CCurlWorkshop workshop;
  Ended beforeInit;
  // Refusal is reported by the return value alone; the zero call counts are checked at the end,
  // after the loop has had time to deliver anything stray.
  EXPECT_FALSE(workshop.Submit(Get(Http("/hello.txt"), beforeInit)));
  ASSERT_TRUE(workshop.Init());
  workshop.UnInit();
  workshop.UnInit();  // idempotent
  Ended afterUnInit;
  EXPECT_FALSE(workshop.Submit(Get(Http("/hello.txt"), afterUnInit)));
  ASSERT_TRUE(workshop.Init());
  Ended again;
  ASSERT_TRUE(workshop.Submit(Get(Http("/hello.txt"), again)));
  ASSERT_TRUE(Loop().RunUntil([&] { return again.calls > 0; }, 5000));
  Loop().RunFor(100);
  EXPECT_EQ(beforeInit.calls, 0);
  EXPECT_EQ(afterUnInit.calls, 0);
  EXPECT_EQ(again.calls, 1);
  EXPECT_EQ(again.body, kHello);
}

}  // namespace
