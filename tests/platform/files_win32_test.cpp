// Path text and files on Windows, against the real file system (under wine
// here): UTF-8 names, the extended-length real path, names Windows reads
// as something else, and the atomic replace.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.hpp"
#include "platform/path_text.hpp"

namespace veltrin::platform {
namespace {

namespace fs = std::filesystem;

// A scratch folder, removed afterwards.
struct Scratch {
  // The process id and tick count make the folder name distinct for each run.
  fs::path dir;
  Scratch() {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    dir = fs::path(temp) / (L"veltrin-files-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(::GetTickCount64()));
    fs::create_directories(dir);
  }
  ~Scratch() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write(const fs::path& rel, const std::string& content) const {
    // Binary mode writes "\r\n" exactly as given, with no newline translation.
    std::ofstream(dir / rel, std::ios::binary) << content;
  }
};

TEST(PathText, Utf8NamesReachWindowsUnchanged) {
  // Through the ANSI code page, "café" used to become "cafÃ©".
  EXPECT_EQ(path_from_utf8("caf\xC3\xA9").native(), std::wstring(L"caf\u00E9"));
  EXPECT_EQ(path_to_utf8(fs::path(L"caf\u00E9\\\u65E5\u672C")), "caf\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(path_to_utf8(path_from_utf8("\xF0\x9F\x98\x80.txt")), "\xF0\x9F\x98\x80.txt");
  // Text that is not UTF-8 names no file Windows could confuse it with.
  EXPECT_EQ(path_from_utf8("caf\xE9").native(), std::wstring(L"caf\uFFFD"));
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xDC00), 0};
  EXPECT_EQ(path_to_utf8(fs::path(lone)), "a\xEF\xBF\xBD");
}

TEST(PathText, FileNamedInUtf8IsFoundByItsWindowsName) {
  Scratch s;
  s.write(path_from_utf8("caf\xC3\xA9.txt"), "x");
  EXPECT_TRUE(fs::exists(s.dir / L"caf\u00E9.txt"));
  // read_file must open the name converted from UTF-8, which is the same file the wide name finds.
  auto content = read_file(s.dir / path_from_utf8("caf\xC3\xA9.txt"));
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_EQ(*content, "x");
}

TEST(Files, RealPathIsTheExtendedLengthForm) {
  Scratch s;
  fs::create_directories(s.dir / L"sub");
  // The path contains sub, .., sub so that the result must be normalized.
  auto real = real_path(s.dir / L"sub" / L".." / L"sub");
  ASSERT_TRUE(real) << real.error().message;
  // The result must start with the extended-length prefix and end at the resolved sub folder. A
  // path that does not exist must fail.
  EXPECT_EQ(real->rfind("\\\\?\\", 0), 0u) << *real;
  EXPECT_EQ(real->substr(real->size() - 4), "\\sub");
  EXPECT_FALSE(real_path(s.dir / L"missing"));
}

struct BeneathCase {
  const char* relative;
  bool allowed;
};

// Names Windows would read as another file, a device or a stream.
const BeneathCase kBeneathCases[] = {
    {"a.txt", true},          {"sub/b.txt", true},       {"sub\\b.txt", true},     {"new.txt", true},
    {"../a.txt", false},      {"sub\\..\\..\\x", false}, {"C:\\Windows", false},   {"/etc/passwd", false},
    {"a.txt:stream", false},  {"CON", false},            {"nul.txt", false},       {"sub/COM1", false},
    {"lpt9.log", false},      {"a.txt.", false},         {"a.txt ", false},        {"", false},
    {"sub//b.txt", false},    {".", false},
};

// A name is allowed only if it stays beneath the folder and Windows would not read it as a device,
// a stream, a trimmed name or another file. new.txt is allowed even though it does not exist yet.
// A refused name must carry kInvalidFilePath.
TEST(Files, LocateBeneathRefusesNamesWindowsReadsOtherwise) {
  Scratch s;
  s.write("a.txt", "a");
  fs::create_directories(s.dir / "sub");
  s.write("sub/b.txt", "b");
  for (const auto& c : kBeneathCases) {
    auto place = locate_beneath(s.dir, c.relative);
    EXPECT_EQ(static_cast<bool>(place), c.allowed) << '"' << c.relative << '"';
    // The message is checked only when a name was refused as expected, since place.error() is
    // valid only on failure.
    if (!c.allowed && !place) {
      EXPECT_EQ(place.error().message, kInvalidFilePath) << c.relative;
    }
  }
  // read_file_beneath applies the same rules and returns the file's content.
  auto read = read_file_beneath(s.dir, "sub/b.txt");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "b");
}

TEST(Files, ReplaceSwapsTheWholeFileAndLeavesNoTemporaryFile) {
  Scratch s;
  s.write("c.txt", "<<<<<<< ours\r\n");
  auto place = locate_beneath(s.dir, "c.txt");
  ASSERT_TRUE(place) << place.error().message;
  auto original = open_regular_file(*place);
  ASSERT_TRUE(original) << original.error().message;
  auto before = read_whole(*original);
  ASSERT_TRUE(before);
  // The content read from the open handle is passed in as the expected current content, together
  // with the replacement text.
  auto done = replace_file_beneath(*place, *original, *before, "resolved\r\n", "c.txt");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*read_file(s.dir / "c.txt"), "resolved\r\n");
  int entries = 0;
  // Counting the folder's entries shows that only c.txt remains after the replace, so no temporary
  // file is left behind.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(s.dir)) ++entries;
  EXPECT_EQ(entries, 1);
}

// The file is rewritten after open_regular_file, so its content no longer matches "old". The
// replace is refused with this message and the other writer's content is kept.
TEST(Files, ReplaceRefusesAFileChangedSinceItWasRead) {
  Scratch s;
  s.write("c.txt", "old");
  auto place = locate_beneath(s.dir, "c.txt");
  ASSERT_TRUE(place);
  auto original = open_regular_file(*place);
  ASSERT_TRUE(original);
  s.write("c.txt", "someone else's");
  auto done = replace_file_beneath(*place, *original, "old", "mine", "c.txt");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "c.txt changed while resolving; list the conflicts again");
  EXPECT_EQ(*read_file(s.dir / "c.txt"), "someone else's");
}

}  // namespace
}  // namespace veltrin::platform

#endif
