#pragma once
// The line publish ends with, for the operator:
//   build 3f2a…, serial 7: 12 blobs, 3 new (14.2 MB), 9 unchanged; expires 2027-01-05 11:00 UTC
// with the whole build key, " (kept)" after an expiry taken over from the
// previous build, "; never expires" for a signed manifest without an expiry,
// "; unsigned" for an unsigned one.
#include <string>

#include "core/tools/publish.h"

namespace yd {

std::string publishSummary(const publishResult& r, bool isSigned);

}  // namespace yd
