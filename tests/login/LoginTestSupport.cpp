/*
 * Lets a test play the server side of loopback connections while the client runs on the same
 * thread's message loop. PumpUntil is the base: PeerEnd and PeerListener pass it a non-blocking
 * socket attempt as the condition, so waiting also gives the client its turn. ScriptedHttpServer
 * instead answers from its own thread, which shares the recorded targets under a mutex and ends
 * through an atomic flag.
 */
#include "LoginTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/win/MessageLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

// The zeroed port makes the kernel pick a free one, which getsockname reads back. The socket is
// non-blocking, so accept can be tried repeatedly while the loop is pumped. On failure the result
// is -1 and `port` keeps its value.
int ListenLoopback(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

// A condition that already holds returns true without running the loop. Otherwise `done` is called
// again after each 2 ms slice, so it must not block.
bool PumpUntil(const std::function<bool()>& done, uint32_t ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  MessageLoop& loop = MessageLoop::ForCurrentThread();
  while (!done()) {
    if (Clock::now() > deadline) return false;
    loop.RunFor(2);
  }
  return true;
}

void Pump(uint32_t ms) {
  MessageLoop::ForCurrentThread().RunFor(ms);
}

size_t EventRecorder::Count(unsigned long id) const {
  size_t count = 0;
  for (const RecordedEvent& event : events) count += event.id == id;
  return count;
}

void LogCapture::Write(const LogEntry& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

size_t LogCapture::Count(const std::wstring& part) const {
  return Texts(part).size();
}

std::vector<std::wstring> LogCapture::Texts(const std::wstring& part) const {
  std::lock_guard lock(mutex_);
  std::vector<std::wstring> texts;
  for (const LogEntry& entry : entries_)
    if (entry.text.find(part) != std::wstring::npos) texts.push_back(entry.text);
  return texts;
}

PeerEnd::~PeerEnd() {
  if (fd_ >= 0) close(fd_);
}

// send may take only part of the bytes, so `at` remembers where the next attempt goes on.
// MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
// test process.
bool PeerEnd::Write(const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  return PumpUntil([&] {
    const ssize_t sent = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) at += static_cast<size_t>(sent);
    return at == bytes.size();
  });
}

std::vector<uint8_t> PeerEnd::Read(size_t count, uint32_t ms) {
  std::vector<uint8_t> bytes;
  bool ended = false;
  PumpUntil(
      [&] {
        uint8_t chunk[65536];
        // Asking for no more than the missing bytes leaves the following packet in the socket for
        // the next Read.
        const size_t want = std::min(sizeof(chunk), count - bytes.size());
        const ssize_t got = recv(fd_, chunk, want, MSG_DONTWAIT);
        if (got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
        if (got == 0) ended = true;
        return ended || bytes.size() == count;
      },
      ms);
  return bytes;
}

bool PeerEnd::WaitClosed(uint32_t ms) {
  return PumpUntil(
      [&] {
        uint8_t byte = 0;
        // Pending data is thrown away one byte per turn until the end of stream shows. An error
        // other than "would block", such as a reset, also counts as closed.
        const ssize_t got = recv(fd_, &byte, 1, MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      },
      ms);
}

PeerListener::PeerListener() {
  fd_ = ListenLoopback(port_);
}

PeerListener::~PeerListener() {
  if (fd_ >= 0) close(fd_);
}

std::wstring PeerListener::address() const {
  return L"127.0.0.1:" + std::to_wstring(port_);
}

PeerEnd PeerListener::Accept(uint32_t ms) {
  int accepted = -1;
  PumpUntil(
      [&] {
        accepted = accept(fd_, nullptr, nullptr);
        return accepted >= 0;
      },
      ms);
  return PeerEnd(accepted);
}

ScriptedHttpServer::ScriptedHttpServer(std::vector<std::string> bodies) : bodies_(std::move(bodies)) {
  fd_ = ListenLoopback(port_);
  // The thread starts last because Serve uses the socket and the bodies at once.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // The flag must be set before the join. Serve looks at it at least every 20 ms while waiting,
  // and the listening socket is closed only after the thread has ended.
  stop_ = true;
  thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::wstring ScriptedHttpServer::url(const std::string& path) const {
  return L"http://127.0.0.1:" + std::to_wstring(port_) + std::wstring(path.begin(), path.end());
}

std::vector<std::string> ScriptedHttpServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void ScriptedHttpServer::Serve() {
  size_t answered = 0;
  while (!stop_) {
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, 20) <= 0) continue;
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) continue;
    // One request per connection: read the head, answer, close.
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
      pollfd readable{client, POLLIN, 0};
      if (poll(&readable, 1, 20) <= 0) continue;
      const ssize_t got = recv(client, chunk, sizeof(chunk), 0);
      if (got <= 0) break;
      request.append(chunk, static_cast<size_t>(got));
    }
    const size_t space = request.find(' ');
    const size_t end = request.find(' ', space + 1);
    if (space != std::string::npos && end != std::string::npos) {
      std::lock_guard lock(mutex_);
      // The target is stored before the answer goes out, so a test that has seen the answer also
      // finds its target.
      targets_.push_back(request.substr(space + 1, end - space - 1));
    }
    // With two bodies the third request has answered = 2, and min(2, 1) picks the second body
    // again. The empty check keeps size() - 1 from wrapping.
    const std::string& body = bodies_.empty() ? std::string() : bodies_[std::min(answered, bodies_.size() - 1)];
    ++answered;
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(client);
  }
}

// The length is big-endian: 0x01 0x02 gives 258. Fewer than two bytes give 0.
size_t PacketLength(const std::vector<uint8_t>& head) {
  return head.size() < 2 ? 0 : (size_t{head[0]} << 8 | head[1]);
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
