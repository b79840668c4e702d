#pragma once

#include <string>

#include "HostOptions.h"

// Loads the library's settings as a launcher does - test_app.ini (beside the
// executable, or in --config DIR), then the game list - lays the command
// line's overrides over them, switches the loggers on as the settings say and
// gives the controller its ports. Must run before CDAMain::DoInit.
// Returns the login-service URLs to log in with; empty when there are none.
std::wstring ApplyHostSettings(const HostOptions& options);
