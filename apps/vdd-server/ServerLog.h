#pragma once

#include <string_view>

#include <fmt/format.h>

// The server's log: one line per event on stderr,
//   2026-12-22T14:30:00.123Z peer 127.0.0.1:40212 login accepted client 1000
// Secrets (the ticket secret, tickets, keys) are never passed to it.

namespace ServerLog {

void WriteLine(std::string_view role, std::string_view text);

// Off silences every line (the fuzz target); on by default.
void SetEnabled(bool enabled);

template <class... Args>
void Line(std::string_view role, fmt::format_string<Args...> format, Args&&... args) {
  WriteLine(role, fmt::format(format, std::forward<Args>(args)...));
}

// Sends the records of the shared layers (for example a packet field that
// failed to read) to the same stderr log, under the role "lib".
void ForwardLibraryRecords();

}  // namespace ServerLog
