// Figures of the UI loop: main-thread task throughput, TCP throughput through
// CAsyncSocketEx on loopback, and how late a 10 ms thread timer fires.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/lumen/AsyncSocketEx.h"
#include "platform/lumen/MainThreadTask.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/ThreadTimer.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Raised by each CountTask and read by the loop's condition, which ends the run at 4 * 50000 =
// 200000.
std::atomic<int> g_tasksRun{0};

struct CountTask : MainThreadTaskBase {
  void Run() override { g_tasksRun.fetch_add(1, std::memory_order_relaxed); }
};

void RunTask(MainThreadTaskBase* task) {
  task->Run();
}

void MainThreadTasks(MessageLoop& loop) {
  constexpr int kThreads = 4, kEach = 50000;
  // Taken before the threads exist, so starting them is part of the figure.
  const auto start = Clock::now();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([] {
      for (int i = 0; i < kEach; ++i) callOnMainThreadImpl(&RunTask, new CountTask);
    });
  // The loop runs tasks while the posters are still posting; they are joined only afterwards. If
  // the limit ends the wait first, the rate is still worked out from the tasks that did run.
  loop.RunUntil([] { return g_tasksRun.load() == kThreads * kEach; }, 30000);
  for (auto& poster : posters) poster.join();
  std::printf("figure: main_thread_tasks %.0f tasks/s\n", g_tasksRun.load() / SecondsSince(start));
}

struct Sink : CAsyncSocketEx {
  size_t received = 0;
  void OnReceive(int) override {
    static char buffer[1 << 16];
    // Reads until Receive gives zero or less, so one event takes all that is waiting.
    for (int n; (n = Receive(buffer, sizeof(buffer))) > 0;) received += static_cast<size_t>(n);
  }
};

struct Source : CAsyncSocketEx {
  std::string chunk = std::string(1 << 16, 'x');
  size_t left = 0;
  void Push() {
    while (left > 0) {
      const int n = Send(chunk.data(), static_cast<int>(std::min(left, chunk.size())));
      // A negative result ends this round with the unsent amount still in left, and OnSend calls
      // Push again to go on from there.
      if (n < 0) return;
      left -= static_cast<size_t>(n);
    }
  }
  void OnConnect(int error) override {
    if (error == 0) Push();
  }
  void OnSend(int) override { Push(); }
};

struct Listener : CAsyncSocketEx {
  // Must be set before a connection arrives, since OnAccept dereferences it.
  Sink* into = nullptr;
  void OnAccept(int) override { Accept(*into); }
};

void TcpThroughput(MessageLoop& loop) {
  constexpr size_t kBytes = size_t{256} << 20;
  Listener listener;
  Sink sink;
  Source source;
  listener.into = &sink;
  listener.Create(SOCK_STREAM, FD_ALL_EVENTS);
  // Port 0 lets the system choose a free port; GetSockName reads it back for Connect.
  listener.Bind(0, "127.0.0.1");
  listener.Listen();
  std::string address;
  unsigned int port = 0;
  listener.GetSockName(address, port);
  // Set before Connect, because OnConnect starts pushing at once and would find nothing to send.
  source.left = kBytes;
  const auto start = Clock::now();
  source.Create(SOCK_STREAM, FD_ALL_EVENTS);
  source.Connect("127.0.0.1", port);
  // Equality is enough here: the source sends exactly kBytes, and the sink adds up what it reads.
  loop.RunUntil([&] { return sink.received == kBytes; }, 30000);
  std::printf("figure: async_socket_tcp_loopback %.0f MB/s\n", sink.received / SecondsSince(start) / 1e6);
}

Clock::time_point g_start;
double g_lateMsTotal = 0;
double g_lateMsMax = 0;
int g_ticks = 0;

// Lateness against the tick's due time, start + n periods.
void TimerProc(HWND, unsigned int, UINT_PTR, uint32_t) {
  // Counted first, so the first tick is due at 10 ms. A third tick arriving at 30.4 ms is 0.4 ms
  // late, and a delay that persists shows in every later tick too.
  ++g_ticks;
  const double late = std::chrono::duration<double, std::milli>(Clock::now() - g_start).count() - 10.0 * g_ticks;
  g_lateMsTotal += late;
  g_lateMsMax = std::max(g_lateMsMax, late);
}

void TimerLateness(MessageLoop& loop) {
  // TimerProc measures against this, so it has to be set before the timer starts.
  g_start = Clock::now();
  const UINT_PTR id = SetTimer(nullptr, 0, 10, TimerProc);
  loop.RunUntil([] { return g_ticks == 100; }, 5000);
  KillTimer(nullptr, id);
  std::printf("figure: thread_timer_10ms_mean_lateness %.3f ms\n", g_lateMsTotal / g_ticks);
  std::printf("figure: thread_timer_10ms_max_lateness %.3f ms\n", g_lateMsMax);
}

}  // namespace

int main() {
  MessageLoop& loop = MessageLoop::ForCurrentThread();
  MainThreadTasks(loop);
  TcpThroughput(loop);
  TimerLateness(loop);
  return 0;
}
