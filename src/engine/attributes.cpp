/*
 * Looks up the conflict-marker-size attribute for a list of paths with `git check-attr -z`, then
 * parses its NUL-ended fields into one size per path, in the order of `paths`. A path git does not
 * report, or a failed run, gets kDefaultMarkerSize.
 */
#include "engine/attributes.hpp"

#include <charconv>
#include <unordered_map>

#include "engine/git_runner.hpp"

namespace veltrin::engine {

namespace {

// git reads the value with atoi and falls back to 7 for anything not above
// zero; a value too large to hold is no marker size either.
std::size_t marker_size_of(std::string_view value) {
  // Only leading digits count: "12abc" gives 12, while "-3" or "unset" has none and falls back to
  // the default.
  std::size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
  std::size_t size = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + digits, size);
  if (digits == 0 || ec != std::errc{} || size == 0) return kDefaultMarkerSize;
  return size;
}

}  // namespace

std::vector<std::size_t> parse_marker_sizes(std::string_view output,
                                            const std::vector<std::string>& paths) {
  // Keys are views into `output`, so this map is valid only while `output` lives.
  std::unordered_map<std::string_view, std::size_t> found;
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t nul = output.find('\0', pos);
    if (nul == std::string_view::npos) break;  // a torn last field is not git's
    fields.push_back(output.substr(pos, nul - pos));
    pos = nul + 1;
  }
  // Fields come as path, attribute, value triples; the bound skips an incomplete last triple.
  for (std::size_t i = 0; i + 2 < fields.size(); i += 3)
    if (fields[i + 1] == "conflict-marker-size") found[fields[i]] = marker_size_of(fields[i + 2]);

  std::vector<std::size_t> sizes;
  sizes.reserve(paths.size());
  for (const std::string& path : paths) {
    auto it = found.find(path);
    sizes.push_back(it == found.end() ? kDefaultMarkerSize : it->second);
  }
  return sizes;
}

std::vector<std::size_t> conflict_marker_sizes(const RepoEngine& engine,
                                               const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::vector<std::string> args{"check-attr", "-z", "conflict-marker-size", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto run = run_git_read(engine.root, args);
  // Failure is not an error here: every path keeps the default size.
  if (!run || run->exit_code != 0) return std::vector<std::size_t>(paths.size(), kDefaultMarkerSize);
  return parse_marker_sizes(run->out, paths);
}

}  // namespace veltrin::engine
