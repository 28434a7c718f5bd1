// news.json and status.json: parsed as the refresh parses them, then written
// for the page by the JSON writer. Whatever the document, the writer's text
// parses again to the same value and never holds a raw "<", so it cannot end
// the page's script element.
#include <nlohmann/json.hpp>

#include "core/base/json_text.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  std::string_view in = fuzz::input(data, size);
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded()) return 0;
  std::string out = jsonText(doc);
  FUZZ_CHECK(out.find('<') == std::string::npos);
  nlohmann::json back = nlohmann::json::parse(out, nullptr, false);
  FUZZ_CHECK(!back.is_discarded());
  // Numbers are written as doubles; nlohmann compares mixed number types as
  // doubles too.
  FUZZ_CHECK(back == doc);
  return 0;
}
