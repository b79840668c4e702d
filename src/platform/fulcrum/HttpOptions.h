#pragma once

#include <string>

#include "platform/win/Export.h"

// Process-wide options of every HTTP transfer, read when a transfer starts.
//
// HTTPS always verifies the peer's certificate and host name. An extra CA
// file (PEM) adds trust in one more authority, on top of the system's
// certificate directory: tests and the demo run servers with a throw-away CA.
// An empty path (the default) means the system's trust only.
VDD_API void SetHttpExtraCaFile(const std::wstring& path);
VDD_API std::wstring GetHttpExtraCaFile();
