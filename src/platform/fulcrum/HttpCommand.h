#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/win/Export.h"

class CCurlWorkshop;
class CHttpBufferedTransfer;

// (context, body, error type, error code); error type 0 means success. The
// body is the bytes received, also with an HTTP status error.
using HttpGetCallback = std::function<void(void* context, const std::string& body, int et, int ec)>;

// One HTTP GET on the global command workshop, answered on the UI thread.
//
// For every HttpGetEx that returned true the callback runs exactly once, on
// the UI thread, unless first the command is deleted, Cancel is called, a new
// HttpGetEx replaces the GET, or UnInitGlobalCommand runs: then it never
// runs. The command may be deleted from inside its own callback. Use it on
// the UI thread.
class VDD_API CHttpCommand {
 public:
  CHttpCommand();
  ~CHttpCommand();  // cancels a GET still running
  CHttpCommand(const CHttpCommand&) = delete;
  CHttpCommand& operator=(const CHttpCommand&) = delete;

  // The command workshop: one thread for every command of the process. Both
  // are idempotent.
  static bool InitGlobalCommand();
  static bool UnInitGlobalCommand();
  // The running command workshop, or null; other short requests of the
  // library (statistics) share it.
  static std::shared_ptr<CCurlWorkshop> GlobalWorkshop();

  // Starts a GET of `url` (UTF-8 on the wire, already URL-encoded).
  // - extraHeaders: request header lines "Name: value", separated by "\r\n";
  //   empty for none.
  // - followRedirects: follow up to 5 redirects (HTTP and HTTPS only); when
  //   false a redirect is the answer.
  // - connectIp: when not empty, the URL's host is reached at this address
  //   instead of resolving the name (certificates are still checked against
  //   the name).
  // A GET still running on this command is cancelled first. False, without
  // a callback, when the command workshop is not running.
  bool HttpGetEx(const std::wstring& url, HttpGetCallback callback, void* context, const std::wstring& extraHeaders,
                 bool followRedirects, const std::wstring& connectIp);

  // For the next HttpGetEx: the no-progress time-out (default 20000 ms; no
  // byte moved for that long ends the GET with (3, 3002)) and the body cap
  // (default 16 MiB; a longer body ends it with (5, 63)).
  void SetTimeout(uint32_t milliseconds) { timeoutMs_ = milliseconds; }
  void SetMaxBodySize(size_t bytes) { maxBodyBytes_ = bytes; }

  // The callback of the GET in flight never runs.
  void Cancel();

 private:
  uint32_t timeoutMs_;
  size_t maxBodyBytes_;
  std::shared_ptr<CHttpBufferedTransfer> transfer_;
};
