// Stand-in for a platform whose message box is not in this tree yet.
#include "platform/alert.h"

#include <cstdio>

namespace yd {

void alert(const std::string& text) { std::fprintf(stderr, "Yarrowdune: %s\n", text.c_str()); }

}  // namespace yd
