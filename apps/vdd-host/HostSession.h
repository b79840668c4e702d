#pragma once

#include <functional>
#include <string>

#include "DAEvents.h"
#include "HostOptions.h"
#include "SignalWatcher.h"

// The controller's life in vdd-host, in the order a launcher drives it:
// settings, DoInit, the host's listener, Login; then the command's work on
// the message loop; finally DoUnInit. The session is the one DA event
// listener of the host: it follows the login and the UDP side itself and
// hands every event on to the running command.
class HostSession final : public DAEventListener {
 public:
  using EventHandler = std::function<void(unsigned long id, unsigned int a, long b, const ProtoValue& value)>;

  explicit HostSession(const HostOptions& options);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Brings the library up and starts the login; false (with error()) when
  // there is no login-service URL.
  bool Start();
  // Runs the message loop until the peer server accepted the login and the
  // P2P side is up. False on a refused login, a time-out or a stop signal.
  bool WaitOnline(int seconds);
  // Runs the message loop until `done` holds, the time is up (0 = no limit)
  // or a stop signal arrives; returns done().
  bool RunUntil(const std::function<bool()>& done, int seconds);
  // Runs the message loop for about `milliseconds`, less once `done` holds
  // or after a stop signal.
  void RunFor(
      int milliseconds, const std::function<bool()>& done = [] { return false; });
  // DoUnInit; also done by the destructor.
  void Stop();

  void SetEventHandler(EventHandler handler) { handler_ = std::move(handler); }
  bool Online() const { return loggedIn_ && udpUp_; }
  bool Interrupted() const { return signals_.Signalled(); }
  const std::string& error() const { return error_; }

  void OnDAEvent(unsigned long id, unsigned int a, long b, const ProtoValue& value) override;

 private:
  const HostOptions& options_;
  SignalWatcher signals_;
  EventHandler handler_;
  bool started_ = false;
  bool loggedIn_ = false;
  bool udpUp_ = false;
  bool refused_ = false;
  std::string error_;
};
