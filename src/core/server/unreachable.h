#pragma once
// A download that failed only because the server could not be reached: no
// connection, no name, a time-out or a broken transfer, or the server's own
// error (5xx), on every attempt. What the server answered (a 404, a body too
// long, bytes that do not check out) is an ordinary failure.
#include "core/base/failure.h"

namespace yd {

class serverUnreachable : public failure {
public:
  using failure::failure;
};

}  // namespace yd
