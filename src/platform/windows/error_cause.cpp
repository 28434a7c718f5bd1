// WinHTTP's error texts as http.cpp gives them (winhttp.dll's own, in
// English where the system has it, else the same words from its table) and
// the system's texts of a full disk.
#include "platform/error_cause.h"

namespace yd {

errorCause causeOf(std::string_view text) {
  if (mentionsAny(text, {"not enough space on the disk", "The disk is full", "Disk full"})) return errorCause::diskFull;
  if (mentionsAny(text, {"A security error occurred", "secure channel support", "certificate authority is invalid",
                 "The certificate", "certificate's CN name", "The date in the certificate"}))
    return errorCause::untrusted;
  if (mentionsAny(text, {"name or address could not be resolved"})) return errorCause::noName;
  if (mentionsAny(text, {"A connection with the server could not be established", "The operation timed out",
                 "The connection with the server was reset or terminated", "The connection with the server was terminated",
                 "the transfer stalled", "the connection closed after"}))
    return errorCause::noConnection;
  return errorCause::other;
}

}  // namespace yd
