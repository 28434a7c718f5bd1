#pragma once
// One-time copies of the two client files that choose the build and the
// index files in use, so that a player can go back to the client as it was
// before the launcher first changed it.
#include <string>

namespace yd {

// `p` + ".launcher-backup": where the backup of client file `p` stands.
std::string backupPath(const std::string& p);

// Copies `p` to `p` + ".launcher-backup" unless anything already stands under
// that name: the backup always holds the state before the first change.
void backup(const std::string& p);

// Writes the backups of `.build.info` and then of Data/data/shmem back over
// the client files. Stops at the first file without a backup, or that or its
// backup is a link; the backups stay in place.
void restore(const std::string& root);

}  // namespace yd
