/*
 * Builds only the busy-folder text from the given path; takes no lock itself.
 */
#include "platform/folder_lock.h"

namespace yd {

std::string folderBusyText(const std::string& folder) {
  return "another Yarrowdune launcher or yarrowdune-cli is working on " + folder +
         ": wait until it has finished, then try again";
}

}  // namespace yd
