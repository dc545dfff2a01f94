/*
 * Tests the JSON text that to_json writes for file entries, repository status, conflict lists and
 * commit lists, and the names returned by to_string and path_to_text. Expected strings are written
 * out in full, so member order, escaping and layout white space are all fixed by the tests. One
 * shared sample status is used both for the compact layout and for a check that the indented
 * layout differs from it only outside strings.
 */
#include <gtest/gtest.h>

#include "engine/records.hpp"

namespace veltrin::engine {
namespace {

TEST(RecordsJson, EscapesTextAsTheRecordsPromise) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\there", R"("tab\there")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0", 4), R"("nul\u0000")"},
      {"sol/idus\x7f", "\"sol/idus\x7f\""},
      {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},
      {"bad\xFFtail", "\"bad\xEF\xBF\xBDtail\""},
  };
  for (const auto& [text, json] : cases) {
    // Only the path varies between rows; the other fields fix the rest of the expected object.
    FileEntry e{text, FileState::Modified, ' ', 'M'};
    std::string expected =
        R"({"path":)" + json + R"(,"state":"Modified","staged_code":" ","unstaged_code":"M"})";
    EXPECT_EQ(to_json(e, JsonLayout::Compact), expected);
  }
}

TEST(RecordsJson, CodeFieldHoldsTheCharacterOfTheByte) {
  // The code byte 0xE9 is written as the character with that value, encoded as two UTF-8 bytes,
  // rather than as a raw byte or a replacement.
  FileEntry e{"p", FileState::Staged, 'R', static_cast<char>(0xE9)};
  EXPECT_EQ(to_json(e, JsonLayout::Compact),
            "{\"path\":\"p\",\"state\":\"Staged\",\"staged_code\":\"R\",\"unstaged_code\":\"\xC3\xA9\"}");
}

// root_dir contains a quote, to check escaping in the status header. The chunk has an empty
// theirs_content, so an empty string value appears too.
RepoStatus sample_status() {
  RepoStatus s;
  s.root_dir = "/tmp/r\"x";
  s.current_branch = "main";
  s.staged = {{"a.txt", FileState::Staged, 'A', ' '}};
  s.unstaged = {{"b.txt", FileState::Conflicted, 'U', 'U'}};
  s.untracked = {};
  ConflictChunk chunk{1, 2, 6, "ours\nmore", "", "HEAD", "feature"};
  s.conflicts = {{"b.txt", {chunk}}};
  s.index_summary = {2, 7, true, 1234};
  return s;
}

// Compact means no white space between tokens at all, and every member appears even when its list
// is empty.
TEST(RecordsJson, CompactStatusHasEveryMemberInOrder) {
  EXPECT_EQ(
      to_json(sample_status(), JsonLayout::Compact),
      R"({"root_dir":"/tmp/r\"x","current_branch":"main",)"
      R"("staged":[{"path":"a.txt","state":"Staged","staged_code":"A","unstaged_code":" "}],)"
      R"("unstaged":[{"path":"b.txt","state":"Conflicted","staged_code":"U","unstaged_code":"U"}],)"
      R"("untracked":[],"conflicts":[{"file_path":"b.txt","chunks":[{"id":1,"line_start":2,"line_end":6,)"
      R"("ours_content":"ours\nmore","theirs_content":"","base_label":"HEAD","theirs_label":"feature"}]}],)"
      R"("index_summary":{"version":2,"entry_count":7,"is_valid":true,"file_size_bytes":1234}})");
}

// A default status gives empty lists written as [] on one line and an index summary of zeros. A
// non-empty array puts each element on its own line, two spaces deeper.
TEST(RecordsJson, IndentedLayoutUsesTwoSpacesAndEmptyBrackets) {
  RepoStatus s;
  s.root_dir = "/r";
  s.current_branch = "HEAD";
  s.untracked = {"new dir/"};
  EXPECT_EQ(to_json(s, JsonLayout::Indented),
            "{\n"
            "  \"root_dir\": \"/r\",\n"
            "  \"current_branch\": \"HEAD\",\n"
            "  \"staged\": [],\n"
            "  \"unstaged\": [],\n"
            "  \"untracked\": [\n"
            "    \"new dir/\"\n"
            "  ],\n"
            "  \"conflicts\": [],\n"
            "  \"index_summary\": {\n"
            "    \"version\": 0,\n"
            "    \"entry_count\": 0,\n"
            "    \"is_valid\": false,\n"
            "    \"file_size_bytes\": 0\n"
            "  }\n"
            "}");
}

TEST(RecordsJson, BothLayoutsDifferOnlyInWhiteSpace) {
  // strip drops only spaces and newlines outside string literals, so any other white space the
  // indented layout used would make the comparison fail.
  auto strip = [](const std::string& s) {
    std::string out;
    bool in_string = false, escaped = false;
    for (char c : s) {
      if (in_string) {
        out += c;
        // A character after a backslash is copied and never ends the string, so an escaped quote
        // inside a value stays inside it.
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
        out += c;
      } else if (c != ' ' && c != '\n') {
        out += c;
      }
    }
    return out;
  };
  RepoStatus s = sample_status();
  // A root with spaces, quotes and a tab makes the check fail if either the layout or strip
  // touched the contents of strings.
  s.root_dir = "with spaces and \"quotes\" and\ttabs";
  EXPECT_EQ(strip(to_json(s, JsonLayout::Indented)), to_json(s, JsonLayout::Compact));
}

// Timestamps stay signed numbers, as -42 shows. A commit with no parents gets [], and authors keep
// their leading and trailing spaces.
TEST(RecordsJson, CommitListKeepsSignedTimestampsAndEmptyParents) {
  std::vector<CommitInfo> log = {
      {"h1", "s1", " Spaced Author ", "a@b", -42, {}, "root"},
      {"h2", "s2", "B", "b@c", 1700000000, {"p1", "p2"}, "merge"},
  };
  EXPECT_EQ(to_json(log, JsonLayout::Compact),
            R"([{"hash":"h1","short_hash":"s1","author":" Spaced Author ","email":"a@b","timestamp":-42,)"
            R"("parents":[],"message":"root"},{"hash":"h2","short_hash":"s2","author":"B","email":"b@c",)"
            R"("timestamp":1700000000,"parents":["p1","p2"],"message":"merge"}])");
  // An empty list is [] in both layouts, with no newline inside the brackets.
  EXPECT_EQ(to_json(std::vector<CommitInfo>{}, JsonLayout::Indented), "[]");
  EXPECT_EQ(to_json(std::vector<ConflictFile>{}, JsonLayout::Compact), "[]");
}

TEST(RecordsJson, FileStateNamesFollowTheEnumeration) {
  EXPECT_STREQ(to_string(FileState::Staged), "Staged");
  EXPECT_STREQ(to_string(FileState::Modified), "Modified");
  EXPECT_STREQ(to_string(FileState::Untracked), "Untracked");
  EXPECT_STREQ(to_string(FileState::Deleted), "Deleted");
  EXPECT_STREQ(to_string(FileState::Conflicted), "Conflicted");
}

// Windows paths are built from wide text and POSIX paths from raw bytes. In both cases valid text
// passes unchanged, and what cannot become UTF-8 turns into the replacement sequence.
TEST(PathToText, ReplacesBytesThatAreNotUnicode) {
#ifdef _WIN32
  // Windows names are UTF-16: a lone surrogate is what UTF-8 cannot hold.
  EXPECT_EQ(path_to_text(std::filesystem::path(L"/tmp/ok/caf\u00E9")), "/tmp/ok/caf\xC3\xA9");
  EXPECT_EQ(path_to_text(std::filesystem::path(std::wstring(L"/tmp/bad") + wchar_t(0xD800))), "/tmp/bad\xEF\xBF\xBD");
#else
  EXPECT_EQ(path_to_text("/tmp/ok/caf\xC3\xA9"), "/tmp/ok/caf\xC3\xA9");
  EXPECT_EQ(path_to_text("/tmp/bad\xFF"), "/tmp/bad\xEF\xBF\xBD");
#endif
}

}  // namespace
}  // namespace veltrin::engine
