#pragma once
// UTF-8 <-> UTF-16 and the system's own error texts, for the Windows platform files.
#include <windows.h>

#include <string>

namespace yd {

std::wstring widen(const std::string& s);
std::string narrow(const std::wstring& s);
// The form of a path that the file functions take at any length: absolute,
// with backslashes and no "." or ".." elements, behind "\\?\" (a UNC path
// behind "\\?\UNC\"). A device name stays as GetFullPathNameW gives it;
// an empty path stays empty.
std::wstring nativePath(const std::string& path);
// The system's message for a Win32 error code, without the trailing line break.
// Some messages name their object by the insert "%1" ("%1 is not a valid
// Win32 application."); `subject`, when given, takes its place.
std::string systemMessage(DWORD code, const std::string& subject = "");

}  // namespace yd
