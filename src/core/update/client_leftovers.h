#pragma once
#include <string>

namespace yd {

// Removes the temporary files that a killed run left in the game folder, in
// WTF (the portal line) and under Data/config (build configs). Data/data is
// the storage patch's own. Nothing is removed through a link.
void removeClientLeftovers(const std::string& root) noexcept;

}  // namespace yd
