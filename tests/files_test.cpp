#include "platform/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/owner_only.h"
#else
#include <sys/stat.h>
#endif

#include "core/base/failure.h"
#include "platform/reparse_tag.h"
#include "temp_dir.h"

namespace yd {
using namespace yd::testing;

TEST(Files, WriteReplacesWholeAndLeavesNoTemporaryFile) {
  tempDir d;
  std::string p = d.at("shmem");
  writeFile(p, "first version, longer");
  writeFile(p, std::string("sec\0nd", 6));
  EXPECT_EQ(readFile(p), std::string("sec\0nd", 6));
  EXPECT_EQ(listing(d.str()), std::vector<std::string>{"shmem"});
}

TEST(Files, ReadOfAMissingFileOrAFolderFailsNamingThePath) {
  tempDir d;
  for (const std::string& p : {d.at("nothing"), d.str()}) {
    try {
      readFile(p);
      ADD_FAILURE() << "read of " << p << " succeeded";
    } catch (const failure& f) {
      EXPECT_NE(std::string(f.what()).find(p), std::string::npos) << f.what();
    }
  }
}

TEST(Files, WriteIntoAMissingFolderFailsAndCreatesNothing) {
  tempDir d;
  EXPECT_THROW(writeFile(d.at("no", "such"), "x"), failure);
  EXPECT_TRUE(listing(d.str()).empty());
}

TEST(Files, MakeDirsCreatesParentsAndAcceptsExisting) {
  tempDir d;
  std::string p = d.at("Data", "config", "ab", "cd");
  makeDirs(p);
  makeDirs(p);
  EXPECT_TRUE(isDirectory(p));
  plant(d.at("file"), "x");
  EXPECT_THROW(makeDirs(d.at("file", "sub")), failure);
}

TEST(Files, TempFileIsRemovedUnlessCommitted) {
  tempDir d;
  {
    tempFile t(d.at("data.001"), fileMode::data);
    t.write("abandoned");
  }
  EXPECT_TRUE(listing(d.str()).empty());
  tempFile t(d.at("data.001"), fileMode::data);
  t.write("0123456789");
  t.truncate(4);
  t.write("xy");
  t.commit();
  EXPECT_EQ(slurp(d.at("data.001")), "0123xy");
  EXPECT_EQ(listing(d.str()), std::vector<std::string>{"data.001"});
}

// A failed replacement names the file the player knows, never the temporary
// one, and a file that is read-only or a folder is refused at once and kept.
TEST(Files, AFailedReplacementNamesTheTargetAndKeepsIt) {
  tempDir d;
  plant(d.at("read-only"), "kept");
  std::filesystem::permissions(d.at("read-only"), std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
  std::filesystem::create_directories(d.at("folder", "inside"));
  for (const std::string& p : {d.at("read-only"), d.at("folder"), d.at("missing", "file")}) {
    auto begun = std::chrono::steady_clock::now();
    try {
      writeFile(p, "new");
      ADD_FAILURE() << "replaced " << p;
    } catch (const failure& f) {
      std::string text = f.what();
      EXPECT_EQ(text.rfind("write " + p + ": ", 0), 0u) << text;
      EXPECT_EQ(text.find(".partial"), std::string::npos) << text;
    }
    // Not retried as if the file were locked for a moment.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1400)) << p;
  }
  EXPECT_EQ(slurp(d.at("read-only")), "kept");
  EXPECT_TRUE(std::filesystem::is_directory(d.at("folder", "inside")));
  EXPECT_EQ(listing(d.str()), (std::vector<std::string>{"folder", "read-only"}));
  std::filesystem::permissions(d.at("read-only"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

// Folders deep enough that a file's temporary name passes 260 characters.
TEST(Files, WorkPastTheOldPathLengthLimit) {
  tempDir d;
  std::string deep = d.str();
  while (deep.size() < 250) deep = join(deep, std::string(30, 'd'));
  makeDirs(deep);
  std::string p = join(deep, "Wow-64_Custom.exe");
  writeFile(p, "first");
  writeFile(p, "second");
  EXPECT_EQ(readFile(p), "second");
  EXPECT_TRUE(fileExists(p));
  EXPECT_TRUE(isDirectory(deep));
  EXPECT_EQ(listFolder(deep), std::vector<std::string>{"Wow-64_Custom.exe"});
  EXPECT_EQ(inputFile(p).readAt(1, 3), "eco");
  renameFile(p, p + ".old");
  removeFile(p + ".old");
  EXPECT_TRUE(listFolder(deep).empty());
  EXPECT_GT(freeSpace(deep), 0u);
  {
    stagingFile staging(join(deep, "data.001.0123456789abcdef.download"));
    staging.writeAt(3, "abc");
    EXPECT_EQ(staging.readAt(0, 6), std::string("\0\0\0abc", 6));
    staging.commitTo(join(deep, "data.001"));
  }
  EXPECT_EQ(readFile(join(deep, "data.001")), std::string("\0\0\0abc", 6));
  removeFile(join(deep, "data.001"));
}

TEST(Files, InputFileReadsPiecesAndStopsAtTheEnd) {
  tempDir d;
  plant(d.at("a"), "0123456789");
  inputFile f(d.at("a"));
  EXPECT_EQ(f.size(), 10u);
  EXPECT_EQ(f.readAt(2, 3), "234");
  EXPECT_EQ(f.readAt(8, 10), "89");
  EXPECT_EQ(f.readAt(20, 4), "");
}

TEST(Files, RenameReplacesAnExistingTarget) {
  tempDir d;
  plant(d.at("new"), "new");
  plant(d.at("old"), "old");
  renameFile(d.at("new"), d.at("old"));
  EXPECT_EQ(slurp(d.at("old")), "new");
  EXPECT_FALSE(fileExists(d.at("new")));
}

}  // namespace yd

namespace yd {

TEST(Files, TemporaryNamesAreRecognisedAndNothingElse) {
  EXPECT_TRUE(isTempFileName(baseName(tempFileName("data.007", 4242))));
  for (const char* name : {"data.007", "data.007.partial", "data.007.-1.partial", "data.007.12-.partial",
                           "data.007.1x-2.partial", "shmem.launcher-backup", ".partial"})
    EXPECT_FALSE(isTempFileName(name)) << name;
}

// A staging file outlives its run, so by the next one anything may stand
// under its name: another name of a file outside the game folder, or a link
// to one. Neither is opened for writing, and the file behind is untouched.
TEST(Files, AStagingFileIsRefusedWhenItHasAnotherNameOrIsALink) {
  tempDir dir;
  const std::string outside = dir.at("outside.bin");
  plant(outside, "keep");
  std::error_code ec;
  std::filesystem::create_hard_link(outside, dir.at("hard.download"), ec);
  ASSERT_FALSE(ec) << ec.message();
  bool symlinks = (std::filesystem::create_symlink(outside, dir.at("soft.download"), ec), !ec);
  for (const char* name : {"hard.download", "soft.download"}) {
    if (std::string(name) == "soft.download" && !symlinks) continue;  // no symbolic links for this user
    try {
      stagingFile f(dir.at(name));
      f.writeAt(0, "changed");
      ADD_FAILURE() << name << " was opened";
    } catch (const failure& e) {
      EXPECT_NE(std::string(e.what()).find(dir.at(name)), std::string::npos) << e.what();
    }
    EXPECT_EQ(slurp(outside), "keep") << name;
  }
  // A file of its own is opened and kept for the next run.
  plant(dir.at("own.download"), "held");
  EXPECT_EQ(stagingFile(dir.at("own.download")).openedSize(), 4u);
}

// A key file is for its owner's eyes alone, whatever the folder would grant.
TEST(Files, ASecretFileAdmitsItsOwnerAlone) {
  tempDir d;
  createSecretFile(d.at("realm.key"), "secret");
  EXPECT_EQ(slurp(d.at("realm.key")), "secret");
  EXPECT_THROW(createSecretFile(d.at("realm.key"), "other"), failure);
  EXPECT_EQ(slurp(d.at("realm.key")), "secret");
#ifdef _WIN32
  // What the file is created with: wine keeps no access lists on its files,
  // so the list is read from the descriptor handed to the system.
  ownerOnlyAccess access;
  PSECURITY_DESCRIPTOR sd = access.attributes()->lpSecurityDescriptor;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the folder";
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, DWORD(FILE_ALL_ACCESS));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
#else
  struct stat st {};
  ASSERT_EQ(::stat(d.at("realm.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

}  // namespace yd

namespace yd {

// Only reparse points that lead elsewhere count as links; a folder under a
// cloud drive or on a deduplicated volume is an ordinary game folder.
TEST(Files, OnlySymbolicLinksAndJunctionsAreLinkReparseTags) {
  const std::pair<uint32_t, bool> cases[] = {
      {0xA000000C, true},   // symbolic link
      {0xA0000003, true},   // junction or mounted volume
      {0, true},            // no tag told: taken for a link
      {0x9000001A, false},  // cloud files placeholder (OneDrive files on demand)
      {0x9000101A, false},  // cloud files placeholder, another provider
      {0x80000013, false},  // deduplicated file
      {0x8000001B, false},  // app execution alias
      {0x80000017, false},  // WOF compressed file
      {0xA000001D, false},  // WSL symbolic link: Windows itself does not follow it
      {0x8000000A, false},  // DFS
  };
  for (const auto& [tag, link] : cases) EXPECT_EQ(isLinkReparseTag(tag), link) << std::hex << tag;
}

}  // namespace yd
