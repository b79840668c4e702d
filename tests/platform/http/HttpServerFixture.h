#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TestServers.h"
#include "platform/win/MessageLoop.h"

// A test whose suite shares one nginx on loopback (plain and TLS, with a
// throw-away CA) and whose answers arrive on this thread's loop. Each test
// starts with the command workshop running and no extra CA.
//
// The server's documents and locations:
//   /hello.txt   kHello (2000 bytes, static, with a length)
//   /missing.txt 404
//   /redirect    302 to /hello.txt
//   /header      200 with the request's "X-Vdd-Test" header as the body
//   /chunked     3000 bytes without a declared length
//   /stat/...    reads a POST and logs "<uri> <content type> <body>" to bodies.log
class HttpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  static std::wstring Http(const std::string& path);
  static std::wstring Https(const std::string& host, const std::string& path);
  static std::wstring CaFile();
  static NginxServer& Server() { return *server_; }

  static const std::string kHello;

 private:
  static TempFolder* folder_;
  static TestCa ca_;
  static NginxServer* server_;
};

inline MessageLoop& Loop() {
  return MessageLoop::ForCurrentThread();
}
