#pragma once
// The page and the logo, compiled in from ui/ at build time.
#include <string_view>

namespace yd {

extern const std::string_view uiHTML;   // ui/launcher.html
extern const std::string_view logoJPG;  // ui/logo.jpg

}  // namespace yd
