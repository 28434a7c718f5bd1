// The form in which the files layer hands paths to Windows: one that works
// past 260 characters.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/windows/wide.h"

namespace yd {
namespace {

TEST(NativePath, IsTheFullPathBehindTheLongPathPrefix) {
  wchar_t cwd[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
  std::wstring here = cwd;
  if (here.back() != L'\\') here += L'\\';
  const std::pair<std::string, std::wstring> cases[] = {
      {"C:\\Games\\World of Warcraft\\.build.info", L"\\\\?\\C:\\Games\\World of Warcraft\\.build.info"},
      {"C:/Games/./x/../Wow-64_Custom.exe", L"\\\\?\\C:\\Games\\Wow-64_Custom.exe"},
      {"\\\\server\\share\\Games\\shmem", L"\\\\?\\UNC\\server\\share\\Games\\shmem"},
      {"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
      {"Data\\data\\shmem", L"\\\\?\\" + here + L"Data\\data\\shmem"},
      {"D:\\", L"\\\\?\\D:\\"},
      {"", L""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(nativePath(path), want) << path;
}

}  // namespace
}  // namespace yd
