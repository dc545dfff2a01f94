// The conflict scanner against a plain line-by-line reading of the marker
// rules, and the resolver's in-memory rewrite checked by what it must keep:
// every line outside the chosen region survives, the chosen region gives way
// to the chosen side, and a new scan finds exactly one chunk fewer. Resolving
// every chunk with ours must equal a plain reading of the file's sides.
//
// Input layout: byte 0 picks the choice (low three bits) and the marker size
// (the next two), byte 1 the chunk id, the rest is the file's text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/conflicts.hpp"
#include "engine/records.hpp"
#include "engine/text.hpp"
#include "fuzz_support.hpp"

namespace {

using veltrin::engine::ConflictChunk;

// git's rule: exactly `size` of one marker byte, then white space or the end.
char marker_of(std::string_view line, std::size_t size) {
  if (line.size() < size || std::string_view("<|=>").find(line[0]) == std::string_view::npos) return 0;
  for (std::size_t i = 1; i < size; ++i)
    if (line[i] != line[0]) return 0;
  if (line.size() > size && std::string_view(" \t\n\v\f\r").find(line[size]) == std::string_view::npos) return 0;
  return line[0];
}
bool is_marker(std::string_view line, char c, std::size_t size) { return marker_of(line, size) == c; }
bool is_marker_like(std::string_view line, std::size_t size) { return marker_of(line, size) != 0; }

std::vector<std::string_view> lines_of(std::string_view text) {
  return veltrin::engine::split_lines(text);
}

std::string join(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

// The marker rules read one line at a time, with no shortcut. Inside a
// region: '|' before the separator starts the base (on no side), the first
// separator starts their side, anything else is a line of the current part.
std::vector<ConflictChunk> reference_scan(std::string_view text, std::size_t size) {
  std::vector<ConflictChunk> chunks;
  bool open = false;
  char part = '<';  // '<' ours, '|' base, '=' theirs
  ConflictChunk current;
  std::vector<std::string_view> ours_lines, theirs_lines;
  std::uint64_t number = 0;
  for (std::string_view line : lines_of(text)) {
    ++number;
    const char m = marker_of(line, size);
    if (m == '<') {
      open = true;
      part = '<';
      ours_lines.clear();
      theirs_lines.clear();
      current = ConflictChunk{};
      current.line_start = number;
      current.base_label = std::string(veltrin::engine::trim(line.substr(size)));
    } else if (!open) {
      continue;
    } else if (m == '|' && part == '<') {
      part = '|';
    } else if (m == '=' && part != '=') {
      part = '=';
    } else if (m == '>') {
      current.id = chunks.size() + 1;
      current.line_end = number;
      current.theirs_label = std::string(veltrin::engine::trim(line.substr(size)));
      current.ours_content = join(ours_lines);
      current.theirs_content = join(theirs_lines);
      chunks.push_back(current);
      open = false;
    } else if (part != '|') {
      (part == '=' ? theirs_lines : ours_lines).push_back(line);
    }
  }
  return chunks;
}

// The file with every closed region replaced by our side, read plainly:
// lines keep their own ends, a region never closed or cut short by another
// opening marker stays as read, and a missing final break stays missing
// unless the last line is empty.
std::string reference_all_ours(std::string_view text, std::size_t size) {
  std::string out, pending, ours;
  bool open = false;
  char part = '<';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view raw = text.substr(pos, next - pos);
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    pos = next;
    const char m = marker_of(line, size);
    if (m == '<') {
      out += pending;
      pending.assign(raw);
      ours.clear();
      open = true;
      part = '<';
    } else if (!open) {
      out += raw;
    } else {
      pending += raw;
      if (m == '|' && part == '<') part = '|';
      else if (m == '=' && part != '=') part = '=';
      else if (m == '>') {
        out += ours;
        pending.clear();
        open = false;
      } else if (part == '<') ours += raw;
    }
  }
  out += pending;
  if (!text.empty() && text.back() != '\n' && !out.empty() && out.back() == '\n') {
    std::size_t cut = out.size() - 1;
    if (cut > 0 && out[cut - 1] == '\r') --cut;
    if (cut > 0 && out[cut - 1] != '\n') out.resize(cut);
  }
  return out;
}

bool same_chunk(const ConflictChunk& a, const ConflictChunk& b) {
  return a.id == b.id && a.line_start == b.line_start && a.line_end == b.line_end &&
         a.ours_content == b.ours_content && a.theirs_content == b.theirs_content &&
         a.base_label == b.base_label && a.theirs_label == b.theirs_label;
}

// The lines of the file that are not marker lines, in order.
std::vector<std::string_view> content_lines(const std::vector<std::string_view>& lines,
                                            std::size_t from, std::size_t to, std::size_t size) {
  std::vector<std::string_view> out;
  for (std::size_t i = from; i < to && i < lines.size(); ++i)
    if (!is_marker_like(lines[i], size)) out.push_back(lines[i]);
  return out;
}

constexpr const char* kChoices[] = {"ours", "theirs", "both", "Ours", "", "both ", "none", "THEIRS"};
constexpr std::size_t kMarkerSizes[] = {7, 3, 7, 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t input_size) {
  if (input_size < 2) return 0;
  const std::string_view choice = kChoices[data[0] & 7];
  const std::size_t size = kMarkerSizes[(data[0] >> 3) & 3];
  const std::uint64_t chunk_id = data[1] == 0xFF ? UINT64_MAX : data[1] % 16;
  const std::string_view text = veltrin::fuzz::as_text(data + 2, input_size - 2);

  const auto chunks = veltrin::engine::scan_conflict_markers(text, size);
  const auto expected = reference_scan(text, size);
  FUZZ_CHECK(chunks.size() == expected.size(), "scanner found a different number of chunks");
  for (std::size_t i = 0; i < chunks.size(); ++i)
    FUZZ_CHECK(same_chunk(chunks[i], expected[i]), "scanner chunk differs from the marker rules");

  const auto lines = lines_of(text);
  std::size_t openings = 0;
  for (std::string_view l : lines) openings += is_marker(l, '<', size);

  // Every chunk resolved with ours, the last one first, reads as our sides.
  std::string all_ours(text);
  bool refused = false;
  for (std::size_t left = chunks.size(); left > 0 && !refused; --left) {
    auto step = veltrin::engine::rewrite_conflict(all_ours, left, veltrin::engine::Choice::Ours, "f.txt", size);
    if (step) all_ours = std::move(*step);
    else refused = true;
  }
  FUZZ_CHECK(!refused || openings != chunks.size(), "resolving a well-formed file chunk by chunk failed");
  if (!refused)
    FUZZ_CHECK(all_ours == reference_all_ours(text, size), "resolving every chunk with ours differs from our sides");

  const auto parsed = veltrin::engine::parse_choice(choice);
  const bool valid_choice = choice == "ours" || choice == "theirs" || choice == "both";
  FUZZ_CHECK(parsed.has_value() == valid_choice, "a choice other than ours, theirs or both was taken");
  if (!parsed) return 0;
  const auto rewritten = veltrin::engine::rewrite_conflict(text, chunk_id, *parsed, "f.txt", size);
  const bool exists = chunk_id >= 1 && chunk_id <= chunks.size();
  if (!exists) {
    FUZZ_CHECK(!rewritten, "a missing chunk was reported as resolved");
    FUZZ_CHECK(rewritten.error().message ==
                   "Conflict chunk " + std::to_string(chunk_id) + " not found in f.txt",
               "a missing chunk gave the wrong message");
    return 0;
  }

  // With every region closed there is nothing to refuse.
  if (openings == chunks.size())
    FUZZ_CHECK(rewritten.has_value(), "resolving an existing chunk of a well-formed file failed");
  if (!rewritten) return 0;

  const ConflictChunk& chosen = chunks[chunk_id - 1];
  const std::string& out = *rewritten;

  // Every non-marker line outside the region survives in order, and the
  // region is replaced by the chosen side.
  std::vector<std::string_view> want = content_lines(lines, 0, chosen.line_start - 1, size);
  std::vector<std::string_view> ours, theirs;
  char part = '<';
  for (std::size_t i = chosen.line_start; i + 1 < chosen.line_end; ++i) {
    const char m = marker_of(lines[i], size);
    if (m == '|' && part == '<') part = '|';
    else if (m == '=' && part != '=') part = '=';
    else if (part != '|' && !is_marker_like(lines[i], size)) (part == '=' ? theirs : ours).push_back(lines[i]);
  }
  if (choice != "theirs") want.insert(want.end(), ours.begin(), ours.end());
  if (choice != "ours") want.insert(want.end(), theirs.begin(), theirs.end());
  const auto after = content_lines(lines, chosen.line_end, lines.size(), size);
  want.insert(want.end(), after.begin(), after.end());
  const auto got = content_lines(lines_of(out), 0, SIZE_MAX, size);
  FUZZ_CHECK(got == want, "a line outside the chosen region was lost or changed");

  // One chunk fewer, the others unchanged apart from their new labels.
  const auto again = veltrin::engine::scan_conflict_markers(out, size);
  FUZZ_CHECK(again.size() + 1 == chunks.size(), "the rewrite does not scan to one chunk fewer");
  if (openings == chunks.size()) {
    for (std::size_t i = 0, j = 0; i < chunks.size(); ++i) {
      if (i + 1 == chunk_id) continue;
      const ConflictChunk& a = chunks[i];
      const ConflictChunk& b = again[j++];
      FUZZ_CHECK(b.id == j, "chunks are not renumbered from 1");
      FUZZ_CHECK(a.ours_content == b.ours_content && a.theirs_content == b.theirs_content,
                 "an untouched region changed its content");
      FUZZ_CHECK(b.base_label == "ours_" + std::to_string(a.id) &&
                     b.theirs_label == "theirs_" + std::to_string(a.id),
                 "an untouched region lost its numbered labels");
    }
  }
  // The final line break is kept, or its absence, except that a last line
  // that is empty can only be written with a break after it.
  if (!text.empty() && !out.empty()) {
    if (text.back() == '\n') {
      FUZZ_CHECK(out.back() == '\n', "the final line break was dropped");
    } else if (out.back() == '\n') {
      const auto out_lines = lines_of(out);
      FUZZ_CHECK(!out_lines.empty() && out_lines.back().empty(), "a final line break was added");
    }
  }
  return 0;
}
