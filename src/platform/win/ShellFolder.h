#pragma once

#include <string>

#include "platform/win/Export.h"

// The shell folders the library asks for by their Windows ids:
//   5      the user's documents: $XDG_DOCUMENTS_DIR, else $HOME/Documents
//   32773  the same (5 with the "create" flag 0x8000): created when missing
//   46     the documents shared by all users: /var/lib
// Any other id gives an empty text. UTF-8 paths without a trailing "/".
constexpr int kFolderUserDocuments = 5;
constexpr int kFolderFlagCreate = 0x8000;
constexpr int kFolderCommonDocuments = 46;

VDD_API std::string GetSpecialFolderPath(int folderId);

// Points a folder (by its id without the create flag) elsewhere, for tests
// and hosts that keep their data in a sandbox; an empty path restores it.
VDD_API void SetSpecialFolderOverride(int folderId, const std::string& path);
