#include "engine/records.hpp"

#include <nlohmann/json.hpp>

#include "engine/text.hpp"

namespace veltrin::engine {

using ordered_json = nlohmann::ordered_json;

const char* to_string(FileState state) {
  switch (state) {
    case FileState::Staged: return "Staged";
    case FileState::Modified: return "Modified";
    case FileState::Untracked: return "Untracked";
    case FileState::Deleted: return "Deleted";
    case FileState::Conflicted: return "Conflicted";
  }
  return "Modified";
}

namespace {

// Every text in a record is already valid UTF-8 (decoded lossily on the way
// in); the replace handler only guards against a caller that broke that rule.
std::string dump(const ordered_json& value, JsonLayout layout) {
  return value.dump(layout == JsonLayout::Compact ? -1 : 2, ' ', false,
                    ordered_json::error_handler_t::replace);
}

// A code field holds one byte of the status line; its text is the character
// whose code point is that byte value.
std::string code_text(char code) {
  auto b = static_cast<unsigned char>(code);
  if (b < 0x80) return std::string(1, code);
  return {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
}

ordered_json value_of(const FileEntry& e) {
  ordered_json j = ordered_json::object();
  j["path"] = e.path;
  j["state"] = to_string(e.state);
  j["staged_code"] = code_text(e.staged_code);
  j["unstaged_code"] = code_text(e.unstaged_code);
  return j;
}

ordered_json value_of(const IndexSummary& s) {
  ordered_json j = ordered_json::object();
  j["version"] = s.version;
  j["entry_count"] = s.entry_count;
  j["is_valid"] = s.is_valid;
  j["file_size_bytes"] = s.file_size_bytes;
  return j;
}

ordered_json value_of(const CommitInfo& c) {
  ordered_json j = ordered_json::object();
  j["hash"] = c.hash;
  j["short_hash"] = c.short_hash;
  j["author"] = c.author;
  j["email"] = c.email;
  j["timestamp"] = c.timestamp;
  j["parents"] = ordered_json::array();
  for (const auto& p : c.parents) j["parents"].push_back(p);
  j["message"] = c.message;
  return j;
}

ordered_json value_of(const ConflictChunk& c) {
  ordered_json j = ordered_json::object();
  j["id"] = c.id;
  j["line_start"] = c.line_start;
  j["line_end"] = c.line_end;
  j["ours_content"] = c.ours_content;
  j["theirs_content"] = c.theirs_content;
  j["base_label"] = c.base_label;
  j["theirs_label"] = c.theirs_label;
  return j;
}

ordered_json value_of(const ConflictFile& f) {
  ordered_json j = ordered_json::object();
  j["file_path"] = f.file_path;
  j["chunks"] = ordered_json::array();
  for (const auto& c : f.chunks) j["chunks"].push_back(value_of(c));
  return j;
}

ordered_json value_of(const std::string& s) { return s; }

template <class T>
ordered_json array_of(const std::vector<T>& items) {
  ordered_json j = ordered_json::array();
  for (const auto& item : items) j.push_back(value_of(item));
  return j;
}

ordered_json value_of(const RepoStatus& s) {
  ordered_json j = ordered_json::object();
  j["root_dir"] = s.root_dir;
  j["current_branch"] = s.current_branch;
  j["staged"] = array_of(s.staged);
  j["unstaged"] = array_of(s.unstaged);
  j["untracked"] = array_of(s.untracked);
  j["conflicts"] = array_of(s.conflicts);
  j["index_summary"] = value_of(s.index_summary);
  return j;
}

}  // namespace

std::string to_json(const RepoStatus& v, JsonLayout l) { return dump(value_of(v), l); }
std::string to_json(const std::vector<CommitInfo>& v, JsonLayout l) { return dump(array_of(v), l); }
std::string to_json(const std::vector<ConflictFile>& v, JsonLayout l) { return dump(array_of(v), l); }
std::string to_json(const FileEntry& v, JsonLayout l) { return dump(value_of(v), l); }
std::string to_json(const IndexSummary& v, JsonLayout l) { return dump(value_of(v), l); }
std::string to_json(const CommitInfo& v, JsonLayout l) { return dump(value_of(v), l); }
std::string to_json(const ConflictFile& v, JsonLayout l) { return dump(value_of(v), l); }

std::string path_to_text(const std::filesystem::path& path) {
  return decode_lossy(path.native());
}

}  // namespace veltrin::engine
