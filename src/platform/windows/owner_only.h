#pragma once
// A security descriptor whose access list admits the current user alone and
// takes nothing from the folder: for files that hold a secret.
#include <windows.h>

namespace yd {

class ownerOnlyAccess {
 public:
  ownerOnlyAccess();  // raises with the system's text when it cannot be made
  ~ownerOnlyAccess();
  ownerOnlyAccess(const ownerOnlyAccess&) = delete;
  ownerOnlyAccess& operator=(const ownerOnlyAccess&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace yd
