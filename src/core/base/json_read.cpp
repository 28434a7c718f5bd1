#include "core/base/json_read.h"

#include <nlohmann/json.hpp>
#include <string>

#include "core/base/failure.h"

namespace yd {

namespace {

struct tooDeep {};

template <typename J>
J readLimited(std::string_view text) {
  // The callback sees every container as it opens, with the number of
  // containers around it: the parse stops before the first one too many.
  auto limit = [](int depth, typename J::parse_event_t event, J&) {
    bool opens = event == J::parse_event_t::object_start || event == J::parse_event_t::array_start;
    if (opens && depth >= jsonDepthLimit) throw tooDeep{};
    return true;
  };
  try {
    return J::parse(text.begin(), text.end(), limit);
  } catch (const tooDeep&) {
    throw failure("json: nested deeper than " + std::to_string(jsonDepthLimit) + " levels");
  } catch (const nlohmann::json::exception& e) {
    throw failure(e.what());
  }
}

}  // namespace

nlohmann::json readJson(std::string_view text) { return readLimited<nlohmann::json>(text); }
nlohmann::ordered_json readOrderedJson(std::string_view text) { return readLimited<nlohmann::ordered_json>(text); }

}  // namespace yd
