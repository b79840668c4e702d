/*
 * Provides the processes and sockets the HTTP tests talk to: a temporary folder, certificates made
 * by openssl, an nginx child process and a listener that never answers. Programs are started
 * through one spawn helper, which either RunProgram waits for at once or NginxServer keeps by
 * process id until Stop. Ports come from binding to port 0 and asking the kernel what it chose.
 * NginxServer writes its config from a template, starts the child, and polls both ports until they
 * accept or the child exits.
 */
#include "TestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// The child's output goes to /dev/null: openssl is chatty.
pid_t Spawn(const std::vector<std::string>& argv) {
  // The pointers borrow the strings of argv, which outlive the call, and the list must end in a
  // null pointer. posix_spawnp takes char* without writing to the strings, hence the const_cast.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The return value is an error number, 0 on success, and errno is not used. A program that
  // starts and then fails is seen only through its exit status.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// A listening-or-bound loopback socket on a port the kernel picked.
int BindLoopback(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // Zero-initialising leaves sin_port at 0, which asks the kernel for an unused port; getsockname
  // then reads back the one it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// The socket is closed before returning, so the port is free but not reserved, and another process
// can take it before the caller binds. Returns 0 when no socket could be bound.
uint16_t FreePort() {
  uint16_t port = 0;
  const int fd = BindLoopback(port);
  if (fd >= 0) close(fd);
  return port;
}

bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// The search goes on behind the inserted value, so a value that contains its own token is not
// expanded again. With "{DIR}" at 4 and a value of 6 characters, the next search starts at 10.
void Replace(std::string& text, const std::string& token, const std::string& value) {
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
}

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vdd-http-XXXXXX").string();
  // mkdtemp fills in the six X's inside the string itself, so pattern holds the real name
  // afterwards. On failure path_ stays empty, which the destructor checks.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code error;
  // This overload reports file system errors through its argument, so a file that can't be removed
  // does not throw out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

std::filesystem::path TempFolder::Write(const std::filesystem::path& relative, const std::string& bytes) const {
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

int RunProgram(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A program ended by a signal has no exit status and gives -1, like one that could not be
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MakeTestCa(const std::filesystem::path& folder, TestCa& out) {
  const std::string dir = folder.string();
  out.caCert = folder / "ca.pem";
  out.serverCert = folder / "server.pem";
  out.serverKey = folder / "server.key";
  const std::string caKey = dir + "/ca.key";
  const std::string request = dir + "/server.csr";
  const std::string extensions = dir + "/server.ext";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it. Clients compare the host in the URL with these names, and an address needs
  // an IP entry of its own.
  std::ofstream(extensions) << "subjectAltName=DNS:vdd.test,IP:127.0.0.1\n"
                               "basicConstraints=CA:FALSE\n";
  // The order matters: signing in the third step needs the CA of the first and the request of the
  // second, and && stops at the first failure. With -nodes the keys have no passphrase, so nothing
  // prompts and nginx can load them unattended.
  return RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out",
                     out.caCert.string(), "-days", "2", "-subj", "/CN=vdd throw-away test CA"}) == 0 &&
         RunProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", out.serverKey.string(), "-out",
                     request, "-subj", "/CN=vdd.test"}) == 0 &&
         RunProgram({"openssl", "x509", "-req", "-in", request, "-CA", out.caCert.string(), "-CAkey", caKey,
                     "-CAcreateserial", "-out", out.serverCert.string(), "-days", "2", "-extfile", extensions}) == 0;
}

NginxServer::~NginxServer() {
  Stop();
}

bool NginxServer::Start(const std::filesystem::path& folder, const TestCa& ca, const std::string& locations) {
  folder_ = folder;
  std::filesystem::create_directories(folder_ / "www");
  std::filesystem::create_directories(folder_ / "temp");
  // Two ports picked free a moment ago may be taken by then: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (StartOnce(ca, locations)) return true;
  }
  return false;
}

bool NginxServer::StartOnce(const TestCa& ca, const std::string& locations) {
  // New ports are picked on every attempt, since a clash on the last pair may be why it failed.
  httpPort_ = FreePort();
  httpsPort_ = FreePort();
  const std::string dir = folder_.string();
  std::string config =
      "master_process off;\n"
      "error_log {DIR}/error.log warn;\n"
      "pid {DIR}/nginx.pid;\n"
      "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n"
      "events { worker_connections 256; }\n"
      "http {\n"
      "  log_format vdd '$connection $request_method $uri $status';\n"
      "  log_format bodies escape=none '$uri $content_type $request_body';\n"
      "  access_log {DIR}/access.log vdd;\n"
      "  client_body_temp_path {DIR}/temp/body;\n"
      "  proxy_temp_path {DIR}/temp/proxy;\n"
      "  fastcgi_temp_path {DIR}/temp/fastcgi;\n"
      "  uwsgi_temp_path {DIR}/temp/uwsgi;\n"
      "  scgi_temp_path {DIR}/temp/scgi;\n"
      "  keepalive_timeout 60s;\n"
      "  root {DIR}/www;\n"
      "  server {\n"
      "    listen 127.0.0.1:{HTTP};\n"
      "    listen 127.0.0.1:{HTTPS} ssl;\n"
      "    server_name vdd.test;\n"
      "    ssl_certificate {CERT};\n"
      "    ssl_certificate_key {KEY};\n" +
      locations +
      "  }\n"
      "}\n";
  // Runs after the locations were joined in, so their {DIR} tokens are replaced too.
  Replace(config, "{DIR}", dir);
  Replace(config, "{HTTP}", std::to_string(httpPort_));
  Replace(config, "{HTTPS}", std::to_string(httpsPort_));
  Replace(config, "{CERT}", ca.serverCert.string());
  Replace(config, "{KEY}", ca.serverKey.string());
  const std::string configPath = dir + "/nginx.conf";
  std::ofstream(configPath) << config;

  // With "daemon off" here and "master_process off" in the config, nginx stays a single process
  // under the spawned id, which is what waitpid and Stop act on.
  pid_ = Spawn({"/usr/sbin/nginx", "-p", dir, "-e", dir + "/error.log", "-c", configPath, "-g", "daemon off;"});
  if (pid_ < 0) return false;
  // Up to 100 rounds with 20 ms pauses, about two seconds, before this attempt is given up.
  for (int wait = 0; wait < 100; ++wait) {
    int status = 0;
    // WNOHANG returns 0 while the child runs. Once it is reaped the id may be reused, so pid_ is
    // reset and Stop can't signal a stranger.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it gave up (a port in use)
      pid_ = -1;
      return false;
    }
    if (Accepts(httpPort_) && Accepts(httpsPort_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  return false;
}

void NginxServer::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Waits until nginx is gone, which also reaps the child and frees its ports.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string NginxServer::ReadFile(const std::string& relative) const {
  std::ifstream file(folder_ / relative, std::ios::binary);
  std::stringstream text;
  // A missing or empty file inserts nothing, so the result is an empty string and not an error.
  text << file.rdbuf();
  return text.str();
}

SilentServer::SilentServer() {
  fd_ = BindLoopback(port_);
  // Without an accept call, the kernel completes handshakes by itself while the backlog has room,
  // so clients connect and then wait. If binding failed, port() stays 0.
  if (fd_ >= 0) listen(fd_, 64);
}

SilentServer::~SilentServer() {
  if (fd_ >= 0) close(fd_);
}

uint16_t ClosedLoopbackPort() {
  return FreePort();
}
