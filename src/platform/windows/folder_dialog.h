#pragma once
// The folder picker's steps on a given common item dialog, apart from making
// one, so that a stand-in dialog can take the real one's place.
#include <windows.h>

#include <string>

#include "platform/windows/shell_objects.h"

namespace yd {

// Puts `dialog` in folder mode, opens it in `start` when the shell knows that
// folder, shows it over `owner` and returns the file system path chosen
// (UTF-8), or "" when the player cancels or anything fails.
std::string runFolderDialog(shobj::IFileOpenDialog& dialog, HWND owner, const std::string& start);

}  // namespace yd
