/*
 * Delivers finished text to a file descriptor, repeating partial writes until all is out, or to
 * syslog as one message.
 */
#include "platform/lumen/LogOutput.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

bool WriteAllToFd(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal interrupted the call before it wrote anything, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void WriteToSyslog(int level, std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const int priority = level >= 2 ? LOG_ERR : level == 1 ? LOG_WARNING : LOG_INFO;
  ::syslog(LOG_USER | priority, "%.*s", static_cast<int>(line.size()), line.data());
}
