#include "engine/conflicts.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/file_beneath.hpp"
#include "engine/line_scan.hpp"
#include "engine/path_guard.hpp"
#include "engine/repository.hpp"
#include "engine/text.hpp"

namespace veltrin::engine {

std::optional<Choice> parse_choice(std::string_view text) {
  if (text == "ours") return Choice::Ours;
  if (text == "theirs") return Choice::Theirs;
  if (text == "both") return Choice::Both;
  return std::nullopt;
}

std::string_view choice_name(Choice choice) {
  switch (choice) {
    case Choice::Ours:
      return "ours";
    case Choice::Theirs:
      return "theirs";
    case Choice::Both:
      return "both";
  }
  return "ours";
}

namespace {

enum class Marker { None, Opening, Base, Separator, Closing };

// git's rule (xdiff writes it, rerere and diff read it): a run of exactly
// `size` marker characters, then the end of the line or white space. A longer
// run, or one followed by any other byte, is a line of the file: Markdown
// underlines and quoted mail start with such runs.
Marker marker_of(std::string_view line, std::size_t size) {
  if (line.size() < size) return Marker::None;
  Marker kind;
  switch (line[0]) {
    case '<': kind = Marker::Opening; break;
    case '|': kind = Marker::Base; break;
    case '=': kind = Marker::Separator; break;
    case '>': kind = Marker::Closing; break;
    default: return Marker::None;
  }
  for (std::size_t i = 1; i < size; ++i)
    if (line[i] != line[0]) return Marker::None;
  if (line.size() == size) return kind;
  switch (line[size]) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return kind;
    default: return Marker::None;
  }
}

std::size_t effective_size(std::size_t marker_size) {
  return marker_size == 0 ? kDefaultMarkerSize : marker_size;
}

std::string_view label_of(std::string_view marker_line, std::size_t size) {
  return trim(marker_line.substr(size));
}

// Where a line of an open region belongs. Base lines (diff3, zdiff3) are on
// neither side.
enum class Section { Ours, Base, Theirs };

// The section after `marker` inside a region, or the same section when the
// marker is a line of that section: a second base marker is a base line, and
// past the separator every line but the closing one is a line of their side.
bool enters_section(Marker marker, Section& section) {
  if (marker == Marker::Base && section == Section::Ours) {
    section = Section::Base;
    return true;
  }
  if (marker == Marker::Separator && section != Section::Theirs) {
    section = Section::Theirs;
    return true;
  }
  return false;
}

// Joins region lines with one line feed between them and none after the last.
void add_content_line(std::string& side, bool& empty, std::string_view line) {
  if (!empty) side += '\n';
  side.append(line.data(), line.size());
  empty = false;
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

std::vector<ConflictChunk> scan_conflict_markers(std::string_view text, std::size_t marker_size) {
  const std::size_t size = effective_size(marker_size);
  // The fast skip compares at most 15 bytes; the full rule is checked after.
  const std::string opening_run(std::min<std::size_t>(size, 15), '<');
  std::vector<ConflictChunk> chunks;
  LineCursor cursor(text);
  ConflictChunk open;
  bool in_region = false, ours_empty = true, theirs_empty = true;
  Section section = Section::Ours;
  std::string_view line;
  while (true) {
    if (!in_region) {
      // Outside a region only an opening marker matters: jump straight to the
      // next line that starts with the '<' run instead of walking every line.
      if (!cursor.skip_to_line_starting_with(opening_run)) break;
    }
    if (!cursor.next(line)) break;
    const Marker marker = marker_of(line, size);
    if (marker == Marker::Opening) {
      // Any region still open is abandoned without a chunk.
      open = ConflictChunk{};
      open.line_start = cursor.line_number();
      open.base_label = label_of(line, size);
      in_region = true;
      section = Section::Ours;
      ours_empty = theirs_empty = true;
    } else if (!in_region || enters_section(marker, section)) {
      continue;
    } else if (marker == Marker::Closing) {
      open.id = chunks.size() + 1;
      open.line_end = cursor.line_number();
      open.theirs_label = label_of(line, size);
      chunks.push_back(std::move(open));
      open = ConflictChunk{};
      in_region = false;
    } else if (section == Section::Theirs) {
      add_content_line(open.theirs_content, theirs_empty, line);
    } else if (section == Section::Ours) {
      add_content_line(open.ours_content, ours_empty, line);
    }
  }
  return chunks;
}

Result<std::string> rewrite_conflict(std::string_view text, std::uint64_t chunk_id,
                                     Choice choice, std::string_view file, std::size_t marker_size) {
  const std::size_t size = effective_size(marker_size);
  const std::string_view eol = file_line_break(text);
  std::string out;
  out.reserve(text.size() + 64);
  const auto put = [&out](const RawLine& l) {
    out.append(l.content.data(), l.content.size());
    out.append(l.brk.data(), l.brk.size());
  };
  const auto put_marker = [&](char c, std::string_view label) {
    out.append(size, c);
    if (!label.empty()) out.append(1, ' ').append(label);
    out.append(eol);
  };

  // `base` holds the base marker line as read, then the base lines.
  std::vector<RawLine> ours, base, theirs;
  bool in_region = false, resolved = false;
  Section section = Section::Ours;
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
    const Marker marker = marker_of(line.content, size);

    if (marker == Marker::Opening) {
      // A region interrupted by another opening marker is written back as read.
      if (in_region) out.append(text.substr(region_begin, line_begin - region_begin));
      in_region = true;
      section = Section::Ours;
      region_begin = line_begin;
      ours.clear();
      base.clear();
      theirs.clear();
    } else if (!in_region) {
      put(line);
    } else if (const Section before = section; enters_section(marker, section)) {
      if (before == Section::Ours && section == Section::Base) base.push_back(line);
    } else if (marker == Marker::Closing) {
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
        put_marker('<', "ours_" + n);
        for (const RawLine& l : ours) put(l);
        for (const RawLine& l : base) put(l);
        put_marker('=', {});
        for (const RawLine& l : theirs) put(l);
        put_marker('>', "theirs_" + n);
      }
    } else {
      (section == Section::Ours ? ours : section == Section::Base ? base : theirs).push_back(line);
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
  if (scan_conflict_markers(out, size).size() + 1 != completed)
    return fail("Conflict chunk " + std::to_string(chunk_id) + " in " + std::string(file) +
                " follows an unclosed conflict marker and cannot be resolved on its own");
  return out;
}

Result<void> resolve_conflict(const RepoEngine& engine, const std::string& file,
                              std::uint64_t chunk_id, Choice choice, std::size_t marker_size) {
  // Everything below works on descriptors: the folder as found without
  // following links out of the root, and the file opened in it, so a folder
  // swapped for a link half-way cannot redirect the write. A link inside the
  // repository leads to its real place, which is replaced (the link stays).
  auto place = locate_beneath(engine.root, file);
  if (!place) return tl::unexpected(place.error());
  // Two resolves of one file in this process take turns, so neither works
  // from a copy the other is about to replace.
  const auto turn = lock_place(*place);
  auto opened = open_regular_file(*place);
  if (!opened) return tl::unexpected(opened.error());
  auto text = read_whole(*opened);
  if (!text) return tl::unexpected(text.error());
  if (!is_valid_utf8(*text)) return fail(file + ": stream did not contain valid UTF-8");
  auto rewritten = rewrite_conflict(*text, chunk_id, choice, file, marker_size);
  if (!rewritten) return tl::unexpected(rewritten.error());
  return replace_file_beneath(*place, *opened, *text, *rewritten, file);
}

}  // namespace veltrin::engine
