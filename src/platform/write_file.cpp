// Whole-file replacement, the same on every platform on top of tempFile.
#include "platform/files.h"

namespace yd {

void writeFile(const std::string& path, std::string_view data, fileMode mode) {
  tempFile t(path, mode);
  t.write(data);
  t.commit();
}

}  // namespace yd
