/*
 * Shares one nginx across a test suite and brings the HTTP command layer up and down around each
 * test. Suite setup goes from the temporary folder to the certificate authority inside it to the
 * server that needs both; suite teardown goes backwards. The URL helpers read the running server's
 * ports, so they work only between those two steps.
 */
#include "HttpServerFixture.h"

#include "platform/fulcrum/HttpCommand.h"
#include "platform/fulcrum/HttpOptions.h"
#include "platform/lumen/CodeConversion.h"

namespace {

// Goes inside nginx's server block. The 1m buffer keeps a request body in memory, as
// $request_body, which bodies.log prints, is empty for a body spilled to disk.
const char* kLocations =
    "    location = /redirect { return 302 /hello.txt; }\n"
    "    location = /header { return 200 \"$http_x_vdd_test\"; }\n"
    "    location = /chunked { echo_duplicate 3000 \"c\"; }\n"
    "    location /stat/ {\n"
    "      client_body_buffer_size 1m;\n"
    "      echo_read_request_body;\n"
    "      access_log {DIR}/bodies.log bodies;\n"
    "      echo ok;\n"
    "    }\n";

}  // namespace

const std::string HttpServerTest::kHello(2000, 'h');
TempFolder* HttpServerTest::folder_ = nullptr;
TestCa HttpServerTest::ca_;
NginxServer* HttpServerTest::server_ = nullptr;

void HttpServerTest::SetUpTestSuite() {
  if (server_) return;
  folder_ = new TempFolder;
  ASSERT_TRUE(MakeTestCa(folder_->path(), ca_));
  server_ = new NginxServer;
  ASSERT_TRUE(server_->Start(folder_->path() / "nginx", ca_, kLocations));
  // Start has created www/ by now, and nginx opens static files per request, so writing this after
  // the start is fine.
  folder_->Write("nginx/www/hello.txt", kHello);
}

void HttpServerTest::TearDownTestSuite() {
  // The destructor stops nginx and waits for it, so nothing writes into the folder while it is
  // removed.
  delete server_;
  server_ = nullptr;
  delete folder_;
  folder_ = nullptr;
}

void HttpServerTest::SetUp() {
  ASSERT_NE(server_, nullptr);
  Loop();  // this thread's loop is the main loop: answers come here
  SetHttpExtraCaFile(L"");
  ASSERT_TRUE(CHttpCommand::InitGlobalCommand());
}

void HttpServerTest::TearDown() {
  CHttpCommand::UnInitGlobalCommand();
  SetHttpExtraCaFile(L"");
}

std::wstring HttpServerTest::Http(const std::string& path) {
  return CodeConversion::utf82t("http://127.0.0.1:" + std::to_string(server_->httpPort()) + path);
}

std::wstring HttpServerTest::Https(const std::string& host, const std::string& path) {
  return CodeConversion::utf82t("https://" + host + ":" + std::to_string(server_->httpsPort()) + path);
}

std::wstring HttpServerTest::CaFile() {
  return CodeConversion::utf82t(ca_.caCert.string());
}
