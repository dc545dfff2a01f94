#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::engine {

enum class FileState { Staged, Modified, Untracked, Deleted, Conflicted };

const char* to_string(FileState state);

struct FileEntry {
  std::string path;
  FileState state = FileState::Modified;
  char staged_code = ' ';
  char unstaged_code = ' ';
};

struct IndexSummary {
  std::uint32_t version = 0;
  std::uint32_t entry_count = 0;
  bool is_valid = false;
  std::uint64_t file_size_bytes = 0;
};

struct CommitInfo {
  std::string hash;
  std::string short_hash;
  std::string author;
  std::string email;
  std::int64_t timestamp = 0;
  std::vector<std::string> parents;
  std::string message;
};

struct ConflictChunk {
  std::uint64_t id = 0;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::string ours_content;
  std::string theirs_content;
  std::string base_label;
  std::string theirs_label;
};

struct ConflictFile {
  std::string file_path;
  std::vector<ConflictChunk> chunks;
};

// What reading an unmerged path's file gave. Not part of the JSON layouts: the
// pages and tools see unmerged paths as `Conflicted` entries of `unstaged`.
enum class UnmergedReading { Markers, NoMarkers, NotUtf8, Unreadable, Missing };

// One path git reports as unmerged, with its two status codes.
struct UnmergedFile {
  std::string path;
  char staged_code = ' ';
  char unstaged_code = ' ';
  UnmergedReading reading = UnmergedReading::NoMarkers;
};

struct RepoStatus {
  std::string root_dir;
  std::string current_branch;
  std::vector<FileEntry> staged;
  std::vector<FileEntry> unstaged;
  std::vector<std::string> untracked;
  std::vector<ConflictFile> conflicts;
  IndexSummary index_summary;
  // Every unmerged path in git's order, chunks or not (not written as JSON).
  std::vector<UnmergedFile> unmerged;
};

// The engine handle: the work tree's root and its git directory. An empty
// `git_dir` means the one `.git` at the root names (a folder, or a file whose
// `gitdir:` line points elsewhere), looked up when needed.
struct RepoEngine {
  std::filesystem::path root;
  std::filesystem::path git_dir{};
};

// Compact: no white space outside strings (HUD). Indented: two spaces per level (MCP).
enum class JsonLayout { Compact, Indented };

std::string to_json(const RepoStatus& status, JsonLayout layout);
std::string to_json(const std::vector<CommitInfo>& commits, JsonLayout layout);
std::string to_json(const std::vector<ConflictFile>& conflicts, JsonLayout layout);
std::string to_json(const FileEntry& entry, JsonLayout layout);
std::string to_json(const IndexSummary& summary, JsonLayout layout);
std::string to_json(const CommitInfo& commit, JsonLayout layout);
std::string to_json(const ConflictFile& conflict, JsonLayout layout);

// Appends `text` as the content of a JSON string (no quotes around it):
// quotation mark and backslash escaped, control characters as \b \t \n \f \r
// or \u00xx, everything else as it is.
void append_json_string_content(std::string& out, std::string_view text);

// The root as text; path parts that are not valid Unicode become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace veltrin::engine
