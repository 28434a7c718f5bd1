#pragma once
#include <string>

namespace yd {

// Puts the client back as it was before the launcher first changed it:
// restore() writes the backed-up .build.info and shmem back, and then the
// archives and index versions the launcher wrote (Data/data/launcher-files.txt)
// that the original state does not use are removed. Raises restore()'s
// failures; the removal is best effort and never undoes the restore.
void restoreOriginal(const std::string& root);

}  // namespace yd
