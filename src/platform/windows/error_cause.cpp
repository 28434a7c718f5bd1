// WinHTTP's error texts as http.cpp gives them (winhttp.dll's own, in
// English where the system has it, else the same words from its table) and
// the system's texts of a full disk.
#include "platform/error_cause.h"

#include <initializer_list>

namespace yd {

namespace {
bool any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}
}  // namespace

errorCause causeOf(std::string_view text) {
  if (any(text, {"not enough space on the disk", "The disk is full", "Disk full"})) return errorCause::diskFull;
  if (any(text, {"A security error occurred", "secure channel support", "certificate authority is invalid",
                 "The certificate", "certificate's CN name", "The date in the certificate"}))
    return errorCause::untrusted;
  if (any(text, {"name or address could not be resolved"})) return errorCause::noName;
  if (any(text, {"A connection with the server could not be established", "The operation timed out",
                 "The connection with the server was reset or terminated", "The connection with the server was terminated",
                 "the transfer stalled", "the connection closed after"}))
    return errorCause::noConnection;
  return errorCause::other;
}

}  // namespace yd
