// Porcelain v1 status entries ended by NUL (-z): git's output is decoded
// lossily and then classified; every entry must land where its two code bytes
// say, a rename or copy takes the next field as its original path, and the
// parser must survive raw, undecoded bytes too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"
#include "engine/status.hpp"
#include "engine/text.hpp"
#include "fuzz_support.hpp"

namespace {

using veltrin::engine::FileEntry;
using veltrin::engine::FileState;
using veltrin::engine::ParsedStatus;

bool is_conflict(char x, char y) {
  return x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D');
}

// What each line should contribute, counted independently of the parser.
struct Expected {
  std::size_t staged = 0, unstaged = 0, untracked = 0, conflicts = 0;
};

Expected expected_counts(std::string_view text) {
  Expected e;
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nul = text.find('\0', pos);
    if (nul == std::string_view::npos) nul = text.size();
    fields.push_back(text.substr(pos, nul - pos));
    pos = nul + 1;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view entry = fields[i];
    if (entry.size() < 3) continue;
    const char x = entry[0], y = entry[1];
    // Entries whose first three bytes are not ASCII are not git's; the parser
    // may drop them, so they are not counted either way.
    if (static_cast<unsigned char>(x) >= 0x80 || static_cast<unsigned char>(y) >= 0x80 ||
        static_cast<unsigned char>(entry[2]) >= 0x80)
      continue;
    if (x == 'R' || x == 'C' || y == 'R' || y == 'C') ++i;  // the original path
    if (is_conflict(x, y)) {
      ++e.conflicts;
      ++e.unstaged;
      continue;
    }
    if (x == '?' && y == '?') {
      ++e.untracked;
      continue;
    }
    if (x != ' ' && x != '?') ++e.staged;
    if (y != ' ' && y != '?') ++e.unstaged;
  }
  return e;
}

void check_entries(const ParsedStatus& parsed, bool decoded) {
  const auto check_path = [decoded](std::string_view path) {
    FUZZ_CHECK(path.find('\0') == std::string_view::npos, "path holds a NUL");
    if (decoded) FUZZ_CHECK(veltrin::engine::is_valid_utf8(path), "path is not valid UTF-8");
  };
  for (const FileEntry& e : parsed.staged) {
    check_path(e.path);
    FUZZ_CHECK(e.state != FileState::Conflicted && e.state != FileState::Untracked,
               "staged entry with a work-tree state");
    FUZZ_CHECK(e.staged_code != ' ' && e.staged_code != '?', "staged entry without an index code");
    const FileState want = e.staged_code == 'D'   ? FileState::Deleted
                           : e.staged_code == 'M' ? FileState::Modified
                                                  : FileState::Staged;
    FUZZ_CHECK(e.state == want, "staged state does not follow the X code");
  }
  std::size_t conflicted = 0;
  for (const FileEntry& e : parsed.unstaged) {
    check_path(e.path);
    if (e.state == FileState::Conflicted) {
      FUZZ_CHECK(is_conflict(e.staged_code, e.unstaged_code), "conflicted entry without a conflict code");
      FUZZ_CHECK(conflicted < parsed.conflict_paths.size() &&
                     parsed.conflict_paths[conflicted] == e.path,
                 "conflict paths and conflicted entries differ");
      ++conflicted;
      continue;
    }
    const FileState want = e.unstaged_code == 'D' ? FileState::Deleted : FileState::Modified;
    FUZZ_CHECK(e.state == want, "work-tree state does not follow the Y code");
  }
  FUZZ_CHECK(conflicted == parsed.conflict_paths.size(), "a conflict path has no conflicted entry");
  for (const std::string& p : parsed.untracked) check_path(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = veltrin::fuzz::as_text(data, size);

  // As get_status feeds it: decoded first.
  const std::string text = veltrin::engine::decode_lossy(raw);
  const ParsedStatus parsed = veltrin::engine::parse_porcelain_status(text);
  check_entries(parsed, true);
  const Expected e = expected_counts(text);
  FUZZ_CHECK(parsed.staged.size() == e.staged, "wrong number of staged entries");
  FUZZ_CHECK(parsed.unstaged.size() == e.unstaged, "wrong number of work-tree entries");
  FUZZ_CHECK(parsed.untracked.size() == e.untracked, "wrong number of untracked paths");
  FUZZ_CHECK(parsed.conflict_paths.size() == e.conflicts, "wrong number of conflict paths");

  // Raw bytes must not break it either (no decoding guarantees here).
  check_entries(veltrin::engine::parse_porcelain_status(raw), false);
  return 0;
}
