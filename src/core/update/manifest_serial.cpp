#include "core/update/manifest_serial.h"

#include <nlohmann/json.hpp>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "platform/files.h"

namespace yd {
namespace {

nlohmann::json readSerials(const std::string& root) {
  std::string text;
  try {
    if (!readFileIfPresent(join(root, serialFileName), text)) return nlohmann::json::object();
  } catch (const failure&) {
    return nlohmann::json::object();
  }
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  return doc.is_object() ? doc : nlohmann::json::object();
}

}  // namespace

int64_t acceptedSerial(const std::string& root, const std::string& key) {
  nlohmann::json doc = readSerials(root);
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) return 0;
  return it->get<int64_t>();
}

void checkSerial(const std::string& root, const std::string& key, int64_t serial) {
  int64_t accepted = acceptedSerial(root, key);
  if (serial < accepted)
    throw failure("the server's manifest is older than one this client already has (serial " + std::to_string(serial) +
                  ", accepted " + std::to_string(accepted) + "); the server may be replaying an old build");
}

void rememberSerial(const std::string& root, const std::string& key, int64_t serial) {
  nlohmann::json doc = readSerials(root);
  auto it = doc.find(key);
  if (it != doc.end() && it->is_number_integer() && it->get<int64_t>() >= serial) return;
  doc[key] = serial;
  writeFile(join(root, serialFileName), doc.dump(2) + "\n");
}

}  // namespace yd
