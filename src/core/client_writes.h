#pragma once
// Held while an update writes the files that switch the client to a new
// build (archives, index files, shmem, .build.info), so that closing the
// launcher can wait for that short stretch instead of cutting it in half.
#include <mutex>

namespace yd {

inline std::mutex clientWriteLock;

}  // namespace yd
