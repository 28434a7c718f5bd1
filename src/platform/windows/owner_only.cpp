/*
 * Turns the SID in the process token into text, the text into an access list, and that into the
 * descriptor which attributes_ points to for as long as the object lives.
 */
#include "platform/windows/owner_only.h"

#include <sddl.h>

#include <string>
#include <vector>

#include "core/base/failure.h"
#include "platform/windows/wide.h"

namespace yd {

namespace {
[[noreturn]] void fail(const char* step) { throw failure(std::string(step) + ": " + systemMessage(GetLastError())); }
}  // namespace

ownerOnlyAccess::ownerOnlyAccess() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) fail("read the user's identity");
  DWORD size = 0;
  // With no buffer this call fails as expected, but leaves the needed byte count in size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size ? size : 1);
  BOOL ok = GetTokenInformation(token, TokenUser, user.data(), size, &size);
  DWORD e = GetLastError();
  CloseHandle(token);
  // CloseHandle may overwrite the thread's error code, which fail reads for its message.
  SetLastError(e);
  if (!ok) fail("read the user's identity");
  wchar_t* sid = nullptr;
  // Sid points into the user buffer, which must therefore outlive this conversion.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
    fail("read the user's identity");
  // "P": protected, nothing inherited; one entry: full access for the user.
  std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr))
    fail("make an access list for the user alone");
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

ownerOnlyAccess::~ownerOnlyAccess() {
  if (descriptor_) LocalFree(descriptor_);
}

}  // namespace yd
