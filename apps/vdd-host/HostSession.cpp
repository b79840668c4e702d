#include "HostSession.h"

#include <chrono>

#include "DAMain.h"
#include "HostSettings.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/win/MessageLoop.h"

namespace {

// Login failures that the library's watchdog retries by itself: the peer
// server not answering in time (3, 202) and an HTTP request that made no
// progress (3, 3002). Any other (3, code) is a refusal.
constexpr long kPeerServerTimeout = 202;
constexpr long kHttpNoProgress = 3002;

}  // namespace

HostSession::HostSession(const HostOptions& options)
    : options_(options), signals_([] { MessageLoop::ForCurrentThread().Quit(); }) {}

HostSession::~HostSession() {
  Stop();
}

bool HostSession::Start() {
  const std::wstring urls = ApplyHostSettings(options_);
  if (urls.empty()) {
    error_ = "no login-service URL: give --login-url or P2PLSServerUrl in test_app.ini";
    return false;
  }
  CDAMain& controller = CDAMain::Instance();
  controller.DoInit();
  controller.AddListener(this);
  started_ = true;
  controller.Login(urls);
  return true;
}

bool HostSession::RunUntil(const std::function<bool()>& done, int seconds) {
  MessageLoop& loop = MessageLoop::ForCurrentThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Short slices: a Quit from the signal watcher ends the slice, and the
  // deadline is checked between them.
  while (!done() && !Interrupted()) {
    if (seconds > 0 && std::chrono::steady_clock::now() >= deadline) break;
    loop.RunUntil(done, 200);
  }
  return done();
}

void HostSession::RunFor(int milliseconds, const std::function<bool()>& done) {
  if (Interrupted()) return;
  MessageLoop::ForCurrentThread().RunUntil(done, static_cast<uint32_t>(milliseconds));
}

bool HostSession::WaitOnline(int seconds) {
  RunUntil([this] { return Online() || refused_; }, seconds);
  if (Online()) return true;
  if (Interrupted())
    error_ = "stopped by a signal";
  else if (!refused_) {
    const char* step = !loggedIn_ ? "the login" : "the P2P bring-up (UDP rendezvous login)";
    error_ = std::string("timed out waiting for ") + step + (error_.empty() ? "" : ": " + error_);
  }
  return false;
}

void HostSession::Stop() {
  if (!started_) return;
  started_ = false;
  CDAMain& controller = CDAMain::Instance();
  controller.RemoveListener(this);
  controller.DoUnInit();
}

void HostSession::OnDAEvent(unsigned long id, unsigned int a, long b, const ProtoValue& value) {
  switch (id) {
    case DAEVT_LOGIN_RESULT: {
      loggedIn_ = a == 0;
      if (a == 0) break;
      const std::string message = CodeConversion::t2utf8(value[L"strMsg"].string());
      error_ = "login failed (" + std::to_string(a) + ", " + std::to_string(b) + ")" +
               (message.empty() ? "" : ": " + message);
      // A refusal by the peer server is final; HTTP failures and time-outs are retried by the library.
      if (a == 3 && b != kPeerServerTimeout && b != kHttpNoProgress) refused_ = true;
      break;
    }
    case DAEVT_UDP_SERVER_CONNECTED:
      udpUp_ = true;
      break;
    case DAEVT_UDP_SERVER_LOST:
      udpUp_ = false;
      break;
    case DAEVT_PS_DISCONNECTED:
      loggedIn_ = false;
      break;
    default:
      break;
  }
  if (handler_) handler_(id, a, b, value);
}
