#pragma once
// Which Windows reparse points the launcher treats as links. Symbolic links
// and junctions (mount points) lead elsewhere on the machine; every other
// kind (cloud files-on-demand placeholders, deduplicated files, app
// execution aliases, ...) stands for the file itself and is read and
// replaced like any other.
#include <cstdint>

namespace yd {

inline constexpr uint32_t reparseTagMountPoint = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT: junctions, mounted volumes
inline constexpr uint32_t reparseTagSymlink = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK

// True for a tag that makes a reparse point a link. A tag of 0 is no tag at
// all: a reparse point whose kind the system does not tell is taken for a link.
inline bool isLinkReparseTag(uint32_t tag) {
  return tag == reparseTagSymlink || tag == reparseTagMountPoint || tag == 0;
}

}  // namespace yd
