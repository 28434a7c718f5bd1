#pragma once
// What the last completed update check left in a game folder, so that the
// game can still be played when the patch server cannot be reached: the
// build the client was brought to and the MD5 of the game executable it
// accepted, in ".launcher-checked" in the game folder as JSON:
//   {"build": "<32 hex digits>", "exe_md5": "<32 hex digits>"}
#include <string>

namespace yd {

inline constexpr const char* lastCheckFileName = ".launcher-checked";

// Records that a check brought `root` to `build` and found the game
// executable with the MD5 `checkedExeMD5`. The executable is vouched for only
// when the file on disk still has that MD5; "" (a check that left the
// executable alone, as test mode does) vouches for none, so nothing starts
// offline that no check compared with the manifest. `onDisk`: the run itself
// found or wrote the file with that MD5 (it is not read again). Raises the
// write's failure.
void rememberCheck(const std::string& root, const std::string& build, const std::string& checkedExeMD5,
                   bool onDisk = false);

// The executable's MD5 when `root` is still as the last completed check left
// it: its active build is the recorded one and the game executable still has
// the recorded MD5. "" otherwise, and whenever anything cannot be read.
std::string checkedOffline(const std::string& root) noexcept;

}  // namespace yd
