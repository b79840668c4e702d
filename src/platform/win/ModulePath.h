#pragma once

#include <string>

#include "platform/win/Export.h"

// Where the running executable lives (UTF-8 paths). The settings file and the
// log folder sit beside it. Tests point the folder elsewhere.
VDD_API std::string GetModuleFilePath();
VDD_API std::string GetModuleFolder();
// An empty folder restores the executable's own.
VDD_API void SetModuleFolderOverride(const std::string& folder);
