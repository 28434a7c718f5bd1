// news.json and status.json: parsed as the refresh parses them, then written
// for the page by the JSON writer. Whatever the document, the writer's text
// parses again to the same value and never holds a raw "<", so it cannot end
// the page's script element.
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/base/failure.h"
#include "core/base/json_read.h"
#include "core/base/json_text.h"
#include "fuzz_files.h"

namespace {

// Equal as the page's script sees them: every number is a double there, so
// 18446744073705916415 and 18446744073705916000 are one value, as are -0
// and 0. Walked with a stack of its own, as deep as the documents go.
bool sameForThePage(const nlohmann::json& a, const nlohmann::json& b) {
  std::vector<std::pair<const nlohmann::json*, const nlohmann::json*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x->is_number() && y->is_number()) {
      if (x->get<double>() != y->get<double>()) return false;
      continue;
    }
    if (x->type() != y->type() || x->size() != y->size()) return false;
    if (x->is_array()) {
      for (size_t i = 0; i < x->size(); ++i) todo.push_back({&(*x)[i], &(*y)[i]});
    } else if (x->is_object()) {
      for (auto it = x->begin(); it != x->end(); ++it) {
        auto other = y->find(it.key());
        if (other == y->end()) return false;
        todo.push_back({&*it, &*other});
      }
    } else if (*x != *y) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  std::string_view in = fuzz::input(data, size);
  nlohmann::json doc;
  try {
    doc = readJson(in);
  } catch (const failure&) {
    return 0;
  }
  std::string out = jsonText(doc);
  FUZZ_CHECK(out.find('<') == std::string::npos);
  nlohmann::json back = nlohmann::json::parse(out, nullptr, false);
  FUZZ_CHECK(!back.is_discarded());
  FUZZ_CHECK(sameForThePage(doc, back));
  return 0;
}
