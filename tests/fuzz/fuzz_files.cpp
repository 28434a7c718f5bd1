/*
 * Gives the fuzz targets a folder private to the process and a quick way to fill it. The process
 * id in the name keeps parallel runs apart.
 */
#include "fuzz_files.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace yd::fuzz {

const std::string& scratch() {
  static const std::string dir = [] {
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                            : std::filesystem::temp_directory_path();
    std::filesystem::path d = base / ("yd-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    // Removed again when the process ends normally.
    static struct cleanup {
      std::filesystem::path p;
      ~cleanup() {
        std::error_code ec;
        std::filesystem::remove_all(p, ec);
      }
    } c{d};
    return d.string();
  }();
  return dir;
}

void put(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Aborting stops a target from testing stale or partial bytes.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

}  // namespace yd::fuzz
