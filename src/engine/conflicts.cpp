#include "engine/conflicts.hpp"

#include <cstring>
#include <string>

#include "engine/atomic_write.hpp"
#include "engine/file_beneath.hpp"
#include "engine/line_scan.hpp"
#include "engine/path_guard.hpp"
#include "engine/repository.hpp"
#include "engine/text.hpp"

namespace veltrin::engine {

namespace {

constexpr std::size_t kMarkerLength = 7;

bool is_marker(std::string_view line, char marker) {
  if (line.size() < kMarkerLength) return false;
  for (std::size_t i = 0; i < kMarkerLength; ++i)
    if (line[i] != marker) return false;
  return true;
}

bool is_opening(std::string_view line) { return is_marker(line, '<'); }
bool is_separator(std::string_view line) { return is_marker(line, '='); }
bool is_closing(std::string_view line) { return is_marker(line, '>'); }

std::string_view label_of(std::string_view marker_line) {
  return trim(marker_line.substr(kMarkerLength));
}

// Joins region lines with one line feed between them and none after the last.
void add_content_line(std::string& side, bool& empty, std::string_view line) {
  if (!empty) side += '\n';
  side.append(line.data(), line.size());
  empty = false;
}

enum class Choice { Ours, Theirs, Both };

bool parse_choice(std::string_view text, Choice& choice) {
  if (text == "ours") choice = Choice::Ours;
  else if (text == "theirs") choice = Choice::Theirs;
  else if (text == "both") choice = Choice::Both;
  else return false;
  return true;
}

// A line as read: its content (without the line break) and the break itself
// ("\n", "\r\n", or nothing for a last line without one).
struct RawLine {
  std::string_view content;
  std::string_view brk;
};

// The line break the file itself uses, taken from its first line.
std::string_view file_line_break(std::string_view text) {
  std::size_t lf = text.find('\n');
  if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') return "\r\n";
  return "\n";
}

}  // namespace

std::vector<ConflictChunk> scan_conflict_markers(std::string_view text, std::size_t /*marker_size*/) {
  std::vector<ConflictChunk> chunks;
  LineCursor cursor(text);
  ConflictChunk open;
  bool in_region = false, on_theirs = false, ours_empty = true, theirs_empty = true;
  std::string_view line;
  while (true) {
    if (!in_region) {
      // Outside a region only an opening marker matters: jump straight to the
      // next line that starts with seven '<' instead of walking every line.
      if (!cursor.skip_to_line_starting_with("<<<<<<<")) break;
    }
    if (!cursor.next(line)) break;
    if (is_opening(line)) {
      // Any region still open is abandoned without a chunk.
      open = ConflictChunk{};
      open.line_start = cursor.line_number();
      open.base_label = label_of(line);
      in_region = true;
      on_theirs = false;
      ours_empty = theirs_empty = true;
    } else if (is_separator(line)) {
      on_theirs = true;
    } else if (is_closing(line)) {
      open.id = chunks.size() + 1;
      open.line_end = cursor.line_number();
      open.theirs_label = label_of(line);
      chunks.push_back(std::move(open));
      open = ConflictChunk{};
      in_region = false;
    } else if (on_theirs) {
      add_content_line(open.theirs_content, theirs_empty, line);
    } else {
      add_content_line(open.ours_content, ours_empty, line);
    }
  }
  return chunks;
}

Result<std::string> rewrite_conflict(std::string_view text, std::uint64_t chunk_id,
                                     std::string_view choice_text, std::string_view file,
                                     std::size_t /*marker_size*/) {
  Choice choice;
  if (!parse_choice(choice_text, choice)) return fail(kInvalidChoice);

  const std::string_view eol = file_line_break(text);
  std::string out;
  out.reserve(text.size() + 64);
  const auto put = [&out](const RawLine& l) {
    out.append(l.content.data(), l.content.size());
    out.append(l.brk.data(), l.brk.size());
  };

  std::vector<RawLine> ours, theirs;
  bool in_region = false, on_theirs = false, resolved = false;
  std::size_t region_begin = 0;  // byte offset of the open region's opening line
  std::uint64_t completed = 0;   // numbered like the scanner: closed regions only

  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t line_begin = pos;
    std::size_t lf = text.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::size_t stop = end;
    if (lf != std::string_view::npos && stop > pos && text[stop - 1] == '\r') --stop;
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    const RawLine line{text.substr(line_begin, stop - line_begin), text.substr(stop, pos - stop)};

    if (is_opening(line.content)) {
      // A region interrupted by another opening marker is written back as read.
      if (in_region) out.append(text.substr(region_begin, line_begin - region_begin));
      in_region = true;
      on_theirs = false;
      region_begin = line_begin;
      ours.clear();
      theirs.clear();
    } else if (in_region && is_separator(line.content)) {
      on_theirs = true;
    } else if (in_region && is_closing(line.content)) {
      in_region = false;
      ++completed;
      if (completed == chunk_id) {
        resolved = true;
        if (choice != Choice::Theirs)
          for (const RawLine& l : ours) put(l);
        if (choice != Choice::Ours)
          for (const RawLine& l : theirs) put(l);
      } else {
        const std::string n = std::to_string(completed);
        out.append("<<<<<<< ours_").append(n).append(eol);
        for (const RawLine& l : ours) put(l);
        out.append("=======").append(eol);
        for (const RawLine& l : theirs) put(l);
        out.append(">>>>>>> theirs_").append(n).append(eol);
      }
    } else if (in_region) {
      (on_theirs ? theirs : ours).push_back(line);
    } else {
      put(line);
    }
  }
  // A region the file never closes keeps every line it had, markers included.
  if (in_region) out.append(text.substr(region_begin));

  if (!resolved)
    return fail("Conflict chunk " + std::to_string(chunk_id) + " not found in " + std::string(file));

  // The file keeps its final line break, or its lack of one; but an empty
  // last line exists only through the break after it, so that break stays.
  const bool had_final_break = !text.empty() && text.back() == '\n';
  if (!had_final_break && !out.empty() && out.back() == '\n') {
    std::size_t cut = out.size() - 1;
    if (cut > 0 && out[cut - 1] == '\r') --cut;
    if (cut > 0 && out[cut - 1] != '\n') out.resize(cut);
  } else if (had_final_break && !out.empty() && out.back() != '\n') {
    out.append(eol);
  }

  // Taking out an opening marker that interrupted an unclosed region would let
  // that region run on into the lines after it and close on a stray marker
  // there, inventing a chunk nobody saw; such a file is left for a person.
  if (scan_conflict_markers(out).size() + 1 != completed)
    return fail("Conflict chunk " + std::to_string(chunk_id) + " in " + std::string(file) +
                " follows an unclosed conflict marker and cannot be resolved on its own");
  return out;
}

Result<void> resolve_conflict(const RepoEngine& engine, const std::string& file,
                              std::uint64_t chunk_id, const std::string& choice,
                              std::size_t /*marker_size*/) {
  Choice parsed;
  if (!parse_choice(choice, parsed)) return fail(kInvalidChoice);
  // Everything below works on descriptors: the folder as found without
  // following links out of the root, and the file opened in it, so a folder
  // swapped for a link half-way cannot redirect the write. A link inside the
  // repository leads to its real place, which is replaced (the link stays).
  auto place = locate_beneath(engine.root, file);
  if (!place) return tl::unexpected(place.error());
  // Two resolves of one file in this process take turns, so neither works
  // from a copy the other is about to replace.
  const auto turn = lock_place(*place);
  auto opened = open_regular_file(place->dir.get(), place->name.c_str(), false);
  if (!opened) return tl::unexpected(opened.error());
  auto text = read_whole(*opened);
  if (!text) return tl::unexpected(text.error());
  if (!is_valid_utf8(*text)) return fail(file + ": stream did not contain valid UTF-8");
  auto rewritten = rewrite_conflict(*text, chunk_id, choice, file);
  if (!rewritten) return tl::unexpected(rewritten.error());
  return replace_file_beneath(*place, *opened, *text, *rewritten, file);
}

}  // namespace veltrin::engine
