#include "engine/unmerged.hpp"

#include <unordered_set>

#include "engine/attributes.hpp"
#include "engine/conflicts.hpp"
#include "engine/git_runner.hpp"
#include "engine/file_beneath.hpp"
#include "engine/repository.hpp"
#include "engine/text.hpp"
#include "platform/path_text.hpp"

namespace veltrin::engine {

UnmergedScan scan_unmerged_file(const RepoEngine& engine, const std::string& path,
                                std::size_t marker_size) {
  UnmergedScan scan;
  // Only files that really live inside the repository are read: a conflicted
  // symbolic link may point anywhere, and its target is none of our business.
  // Located and opened beneath the root without following a link out, so a
  // folder swapped for a link between a check and the open cannot lead us out.
  auto text = read_file_beneath(engine.root, path);
  if (!text) {
    // Only a failed read asks why: a path that is not there is told apart
    // from one that is there but cannot be read.
    const auto kind = platform::entry_kind(engine.root / platform::path_from_utf8(path), false);
    scan.reading = kind && *kind == platform::EntryKind::Missing ? UnmergedReading::Missing
                                                                 : UnmergedReading::Unreadable;
    return scan;
  }
  scan.chunks = scan_conflict_markers(*text, marker_size);
  if (!is_valid_utf8(*text)) scan.reading = UnmergedReading::NotUtf8;
  else scan.reading = scan.chunks.empty() ? UnmergedReading::NoMarkers : UnmergedReading::Markers;
  return scan;
}

std::vector<std::string> parse_unmerged_paths(std::string_view output) {
  std::vector<std::string> paths;
  std::unordered_set<std::string_view> seen;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t nul = output.find('\0', pos);
    if (nul == std::string_view::npos) nul = output.size();
    const std::string_view record = output.substr(pos, nul - pos);
    pos = nul + 1;
    // The path follows the first tab; the stages of one path come together.
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos || tab + 1 == record.size()) continue;
    const std::string_view path = record.substr(tab + 1);
    if (seen.insert(path).second) paths.emplace_back(path);
  }
  return paths;
}

Result<void> refuse_unresolved_markers(const RepoEngine& engine, const std::string& pathspec) {
  // git matches the pathspec exactly as `git add` will, so "." and folders
  // cover every unmerged path beneath them.
  auto run = run_git_read(engine.root, {"ls-files", "-u", "-z", "--", pathspec});
  if (!run || run->exit_code != 0) return {};
  const std::vector<std::string> paths = parse_unmerged_paths(run->out);
  if (paths.empty()) return {};

  const std::vector<std::size_t> sizes = conflict_marker_sizes(engine, paths);
  std::string named;
  std::size_t files = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::size_t chunks = scan_unmerged_file(engine, paths[i], sizes[i]).chunks.size();
    if (chunks == 0) continue;
    named += files++ == 0 ? " " : ", ";
    named += paths[i] + " (" + std::to_string(chunks) + (chunks == 1 ? " chunk)" : " chunks)");
  }
  if (files == 0) return {};
  return fail("Refusing to stage: conflict markers remain in" + named +
              ". Resolve every chunk first; nothing was staged");
}

}  // namespace veltrin::engine
