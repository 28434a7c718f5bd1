#pragma once
// Starting another program without waiting for it, and what kind of
// program this build is.
#include <string>
#include <vector>

#include "core/base/program_image.h"

namespace yd {

// Starts `program` with `args` (not including the program name), in
// `workingDir` (empty: the current one), with the launcher's environment and
// the standard streams on the null device; it inherits no other handle. Raises a failure with the
// system's text when it cannot be started. Every argument arrives whole.
// The program's own arguments after its name, as UTF-8. On Windows they are
// read from the UTF-16 command line, since argv holds them in the ANSI code
// page, which cannot carry every folder name.
std::vector<std::string> programArguments(int argc, char** argv);

void startProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workingDir);

// The kind of program this build is: the only kind that may take its place.
programImage runnableImage();

// Whether the update check replaces the launcher with the server's build.
// Only the Windows build does: a realm publishes the Windows launcher alone,
// and the Linux build is for development.
bool selfUpdateSupported();

// Called first in main, before any library beyond the system's own loads:
// libraries then load from the system's folder only, never from the
// executable's folder or the working directory, where anyone who can write
// a file there could plant one.
void restrictLibrarySearch();

}  // namespace yd
