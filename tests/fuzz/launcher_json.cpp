// launcher.json: whatever the file holds, reading it gives a folder or ""
// and never raises; a folder written back is read back unchanged and its
// text holds no raw "<".
#include <nlohmann/json.hpp>

#include "core/update/startup.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  static const std::string cfg = fuzz::scratch() + "/launcher.json";
  fuzz::put(cfg, fuzz::input(data, size));
  std::string folder = readGameFolder(cfg);

  // The input itself as a folder name, when it is text the writer accepts.
  std::string name(fuzz::input(data, size));
  try {
    nlohmann::json(name).dump();  // throws on bytes that are not UTF-8
  } catch (const nlohmann::json::exception&) {
    name = folder;
  }
  std::string text = launcherConfigText(name);
  FUZZ_CHECK(text.find('<') == std::string::npos);
  fuzz::put(cfg, text);
  FUZZ_CHECK(readGameFolder(cfg) == name);
  return 0;
}
