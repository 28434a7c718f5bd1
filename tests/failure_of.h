#pragma once
// The message of the failure that `f` raises, or "" when it succeeds: lets a
// table of cases compare outcomes with one assertion each.
#include <functional>
#include <string>

#include "core/base/failure.h"

namespace yd::testing {

inline std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const failure& e) {
    return e.what();
  }
  return "";
}

}  // namespace yd::testing
