// The platform layer, on the platform the suite is built for (Linux, and
// Windows under wine): what differs is asserted per platform, the rest alike.

#include "support/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "support/files.h"

namespace quorvix::platform {
namespace {

std::string JoinPathForTest(const std::string& dir, const std::string& name) {
  return dir + std::string(1, kPathSeparator) + name;
}

TEST(Platform, RootLength) {
  struct Case {
    const char* path;
    size_t want;
  };
#ifdef _WIN32
  std::vector<Case> cases = {
      {"C:\\", 3},     {"C:/work", 3},          {"c:\\work\\repo", 3},      {"C:", 0},  // the drive's working directory
      {"C:work", 0},   {"\\work", 0},                                                   // the working drive's root
      {"/work", 0},    {"\\\\host\\share", 12}, {"\\\\host\\share\\x", 13}, {"//host/share/x", 13},
      {"\\\\host", 0}, {"\\\\?\\C:\\x", 7},     {"\\\\.\\pipe\\x", 9},      {"\\\\?\\UNC\\host\\share\\x", 19},
      {"work", 0}};
#else
  std::vector<Case> cases = {{"/", 1}, {"/home/u", 1}, {"home", 0}, {"", 0}, {"C:\\x", 0}};
#endif
  for (const Case& c : cases) EXPECT_EQ(RootLength(c.path), c.want) << c.path;
}

TEST(Platform, AbsolutePathIsCleanAndInTheSystemsForm) {
  auto cwd = CurrentDirectory();
  ASSERT_TRUE(cwd.has_value());
  struct Case {
    std::string in, want;
  };
#ifdef _WIN32
  std::vector<Case> cases = {{"C:/a/b/../c/", "C:\\a\\c"},
                             {"C:\\a\\.\\b\\\\c", "C:\\a\\b\\c"},
                             {"C:\\..\\..", "C:\\"},
                             {"\\\\host\\share\\a\\..\\..", "\\\\host\\share\\"},  // a root keeps its separator
                             {"C:\\Users\\Jos\xc3\xa9\\repo\\", "C:\\Users\\Jos\xc3\xa9\\repo"},
                             {"", *cwd},
                             {"x\\..", *cwd}};
#else
  std::vector<Case> cases = {{"/a/b/../c/", "/a/c"}, {"/a/./b//c", "/a/b/c"},
                             {"/../..", "/"},        {"", *cwd},
                             {"x/..", *cwd},         {"/home/Jos\xc3\xa9/", "/home/Jos\xc3\xa9"}};
#endif
  for (const Case& c : cases) EXPECT_EQ(AbsolutePath(c.in), c.want) << c.in;
}

// Files and directories by non-ASCII names: listed, examined, read and mapped.
TEST(Platform, FilesWithNonAsciiNames) {
  qxtest::TempDir d;
  const std::string dir = d / "Jos\xc3\xa9";
  const std::string file = dir + "/\xe2\x9c\xa6 notes.txt";
  qxtest::WriteFile(file, "content\n");
  qxtest::MakeDirs(dir + "/sub");

  auto names = ListDirectory(dir);
  ASSERT_TRUE(names.has_value());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"sub", "\xe2\x9c\xa6 notes.txt"}));
  EXPECT_EQ(ListDirectory(d / "missing").error(), ENOENT);

  auto st = Stat(file);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->kind, FileKind::Regular);
  EXPECT_EQ(st->size, 8u);
  EXPECT_EQ(Stat(dir + "/sub")->kind, FileKind::Directory);
  EXPECT_EQ(LinkStat(dir + "/sub")->kind, FileKind::Directory);
  EXPECT_EQ(Stat(dir + "/nothing").error(), ENOENT);
  // The same file by two paths is one file.
  auto again = Stat(dir + "/sub/../\xe2\x9c\xa6 notes.txt");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::make_pair(again->device, again->index), std::make_pair(st->device, st->index));

  EXPECT_EQ(ReadRegularFile(file), "content\n");
  auto mapped = MappedFile::Map(file);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->data()), mapped->size()), "content\n");
  mapped->Release();  // the content stays readable
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->data()), mapped->size()), "content\n");
  EXPECT_EQ(MappedFile::Map(dir).error(), EISDIR);
  qxtest::WriteFile(dir + "/empty", "");
  EXPECT_EQ(MappedFile::Map(dir + "/empty").error(), EINVAL);
}

TEST(Platform, FirstCertificateStoreTakesTheFirstPlaceOfItsKind) {
  qxtest::TempDir d;
  qxtest::WriteFile(d / "bundle.pem", "");
  qxtest::WriteFile(d / "other.pem", "");
  qxtest::MakeDirs(d / "certs");
  const std::string bundle = d / "bundle.pem", other = d / "other.pem", certs = d / "certs", missing = d / "missing";
  struct Case {
    std::vector<CertificatePlace> places;
    std::string file, directory;
  };
  const std::vector<Case> cases = {
      {{{missing.c_str(), false}, {bundle.c_str(), false}, {other.c_str(), false}}, bundle, ""},
      {{{bundle.c_str(), false}, {certs.c_str(), true}}, bundle, ""},
      {{{certs.c_str(), true}, {bundle.c_str(), false}}, "", certs},
      // A place of the other kind does not count.
      {{{certs.c_str(), false}, {bundle.c_str(), true}, {other.c_str(), false}}, other, ""},
      {{{certs.c_str(), false}, {bundle.c_str(), true}, {missing.c_str(), true}}, "", ""},
      {{}, "", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    CertificateStore got = FirstCertificateStore(cases[i].places);
    EXPECT_EQ(got.file, cases[i].file) << "case " << i;
    EXPECT_EQ(got.directory, cases[i].directory) << "case " << i;
  }
}

TEST(Platform, EnvironmentIsUtf8) {
  qxtest::SetEnv("QX_PLATFORM_TEST", "Jos\xc3\xa9 \xe2\x9c\xa6");
  EXPECT_EQ(EnvironmentVariable("QX_PLATFORM_TEST"), "Jos\xc3\xa9 \xe2\x9c\xa6");
  UnsetEnvironmentVariable("QX_PLATFORM_TEST");
  EXPECT_EQ(EnvironmentVariable("QX_PLATFORM_TEST"), std::nullopt);
}

// The encodings git commits declare most, to UTF-8; invalid text and unknown
// names are told apart from converted text.
TEST(Platform, EncodingConverter) {
  struct Case {
    const char* encoding;
    std::string in, want;
  };
  for (const Case& c : {Case{"ISO-8859-1", "Jos\xe9", "Jos\xc3\xa9"}, Case{"latin1", "\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},
                        Case{"ISO-8859-15", "\xa4", "\xe2\x82\xac"}, Case{"windows-1252", "\x80", "\xe2\x82\xac"},
                        Case{"cp1252", "\x93q\x94", "\xe2\x80\x9cq\xe2\x80\x9d"},
                        Case{"Shift_JIS", "\x93\xfa\x96\x7b", "\xe6\x97\xa5\xe6\x9c\xac"},
                        Case{"EUC-JP", "\xc6\xfc\xcb\xdc", "\xe6\x97\xa5\xe6\x9c\xac"},
                        Case{"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
                        Case{"GBK", "\xd6\xd0\xce\xc4", "\xe4\xb8\xad\xe6\x96\x87"}}) {
    EncodingConverter converter(c.encoding);
    ASSERT_TRUE(converter.ok()) << c.encoding;
    EXPECT_EQ(converter.Convert(c.in), c.want) << c.encoding;
    EXPECT_EQ(converter.Convert(""), "") << c.encoding;
  }
  EncodingConverter sjis("Shift_JIS");
  EXPECT_EQ(sjis.Convert("\x93"), std::nullopt);  // a lead byte without its second
  EXPECT_FALSE(EncodingConverter("no-such-encoding").ok());
  EXPECT_FALSE(EncodingConverter("UTF-8//TRANSLIT").ok());
}

// A path of a repository without a remote names it; Windows ignores letter case,
// so the text is the one the file system stores, whatever was typed.
TEST(Platform, StoredCasePath) {
  qxtest::TempDir d;
  qxtest::MakeDirs(d / "Repo.Dir/Sub");
  auto top = AbsolutePath(d.path());
  ASSERT_TRUE(top.has_value());
  const std::string stored = JoinPathForTest(*top, "Repo.Dir");
  if (kPathSeparator == '\\') {
    std::string typed = JoinPathForTest(*top, "rEPO.dIR");
    typed[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(typed[0])));
    EXPECT_EQ(StoredCasePath(typed), stored);
    EXPECT_EQ(StoredCasePath(typed + "\\sub"), stored + "\\Sub");
    // An element that does not exist is kept as typed, and so is all after it.
    EXPECT_EQ(StoredCasePath(typed + "\\nO\\sUB"), stored + "\\nO\\sUB");
  } else {
    EXPECT_EQ(StoredCasePath(stored), stored);
    EXPECT_EQ(StoredCasePath(JoinPathForTest(*top, "repo.dir")), JoinPathForTest(*top, "repo.dir"));
  }
}

}  // namespace
}  // namespace quorvix::platform
