#pragma once
// Small helpers shared by the fuzz targets.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

namespace yd::fuzz {

// A folder of this process's own, made once, on a RAM disk when there is one.
const std::string& scratch();

// Writes bytes to a file quickly: no temporary file, no flush to disk, which
// the fuzz loop cannot afford.
void put(const std::string& path, std::string_view bytes);

inline std::string_view input(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property that failed: libFuzzer keeps the input, the replay fails.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond);    \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

#define FUZZ_FAIL(what)                                                  \
  do {                                                                   \
    std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, what);      \
    std::abort();                                                        \
  } while (0)

}  // namespace yd::fuzz
