/*
 * Writes the engine's records as JSON text by hand, through a small writer whose output is meant
 * to match nlohmann::json's dump in compact or two-space indented form. One write overload per
 * record emits its keys in a fixed order and recurses into vectors and nested records; dump wraps
 * one writer around a string, and each to_json picks the overload. String values pass a UTF-8
 * check and then append_json_string_content, which escapes them.
 */
#include "engine/records.hpp"

#include <charconv>
#include <string_view>

#include "engine/text.hpp"
#include "platform/path_text.hpp"

namespace veltrin::engine {

const char* to_string(FileState state) {
  switch (state) {
    case FileState::Staged: return "Staged";
    case FileState::Modified: return "Modified";
    case FileState::Untracked: return "Untracked";
    case FileState::Deleted: return "Deleted";
    case FileState::Conflicted: return "Conflicted";
  }
  // Reached only for a value outside the enumerators, which then reads as Modified.
  return "Modified";
}

namespace {

// Writes records straight to text, in either layout, without building a JSON
// tree first: status answers of large repositories are on the hot path of the
// HUD poll and the MCP tools. The output matches what nlohmann::json's dump
// writes for the same values (compact, or indented by two spaces).
class JsonWriter {
 public:
  JsonWriter(std::string& out, JsonLayout layout) : out_(out), indent_(layout == JsonLayout::Indented) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member name inside an object; its value follows.
  void key(std::string_view name) {
    // A key always separates; pending_value_ then tells the value that follows not to write a
    // second comma.
    separate();
    string(name);
    out_ += indent_ ? ": " : ":";
    pending_value_ = true;
  }

  void value(std::string_view text) {
    element();
    string(text);
  }
  void value(const char* text) { value(std::string_view(text)); }
  void value(bool b) {
    element();
    out_ += b ? "true" : "false";
  }
  template <class Int>
  void number(Int n) {
    element();
    // 24 bytes hold any 64-bit integer, which needs at most 20 characters with its sign.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, end);
  }

 private:
  // A value right after its key is already placed; any other value, such as an array element,
  // needs the comma and line break first.
  void element() {
    if (pending_value_) pending_value_ = false;
    else separate();
  }
  void separate() {
    if (stack_.empty()) return;
    // The back entry is true until the container's first element, so the comma goes before every
    // element but the first: [1,2,3].
    if (!stack_.back()) out_ += ',';
    stack_.back() = false;
    if (indent_) {
      out_ += '\n';
      // Indentation is two spaces per open container, so a member of a top-level object starts at
      // column 2.
      out_.append(2 * stack_.size(), ' ');
    }
  }
  void open(char c) {
    element();
    out_ += c;
    stack_.push_back(true);
  }
  void close(char c) {
    bool empty = stack_.back();
    stack_.pop_back();
    // An empty container closes on the same line, giving {} and [] as dump does; otherwise the
    // closing bracket drops to the outer level's indentation.
    if (indent_ && !empty) {
      out_ += '\n';
      out_.append(2 * stack_.size(), ' ');
    }
    out_ += c;
  }

  void string(std::string_view text) {
    // Record texts are decoded lossily on the way in; a caller that broke that
    // rule still gets valid JSON.
    if (!is_valid_utf8(text)) {
      std::string fixed = decode_lossy(text);
      return string(std::string_view(fixed));
    }
    out_ += '"';
    append_json_string_content(out_, text);
    out_ += '"';
  }

  std::string& out_;
  bool indent_;
  bool pending_value_ = false;
  std::vector<bool> stack_;  // one entry per open container: still empty?
};

// A code field holds one byte of the status line; its text is the character
// whose code point is that byte value.
std::string code_text(char code) {
  auto b = static_cast<unsigned char>(code);
  // Bytes from 0x80 up become two-byte UTF-8: 0xE9 gives C3 A9 (é); lower bytes are already
  // one-byte UTF-8.
  if (b < 0x80) return std::string(1, code);
  return {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
}

void write(JsonWriter& w, const std::string& s) { w.value(s); }

void write(JsonWriter& w, const FileEntry& e) {
  w.begin_object();
  w.key("path"), w.value(e.path);
  w.key("state"), w.value(to_string(e.state));
  w.key("staged_code"), w.value(code_text(e.staged_code));
  w.key("unstaged_code"), w.value(code_text(e.unstaged_code));
  w.end_object();
}

void write(JsonWriter& w, const IndexSummary& s) {
  w.begin_object();
  w.key("version"), w.number(s.version);
  w.key("entry_count"), w.number(s.entry_count);
  w.key("is_valid"), w.value(s.is_valid);
  w.key("file_size_bytes"), w.number(s.file_size_bytes);
  w.end_object();
}

// Writes any list as an array by calling the matching overload for each item; an empty list comes
// out as [].
template <class T>
void write(JsonWriter& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items) write(w, item);
  w.end_array();
}

void write(JsonWriter& w, const CommitInfo& c) {
  w.begin_object();
  w.key("hash"), w.value(c.hash);
  w.key("short_hash"), w.value(c.short_hash);
  w.key("author"), w.value(c.author);
  w.key("email"), w.value(c.email);
  w.key("timestamp"), w.number(c.timestamp);
  w.key("parents"), write(w, c.parents);
  w.key("message"), w.value(c.message);
  w.end_object();
}

void write(JsonWriter& w, const ConflictChunk& c) {
  w.begin_object();
  w.key("id"), w.number(c.id);
  w.key("line_start"), w.number(c.line_start);
  w.key("line_end"), w.number(c.line_end);
  w.key("ours_content"), w.value(c.ours_content);
  w.key("theirs_content"), w.value(c.theirs_content);
  w.key("base_label"), w.value(c.base_label);
  w.key("theirs_label"), w.value(c.theirs_label);
  w.end_object();
}

void write(JsonWriter& w, const ConflictFile& f) {
  w.begin_object();
  w.key("file_path"), w.value(f.file_path);
  w.key("chunks"), write(w, f.chunks);
  w.end_object();
}

void write(JsonWriter& w, const RepoStatus& s) {
  w.begin_object();
  w.key("root_dir"), w.value(s.root_dir);
  w.key("current_branch"), w.value(s.current_branch);
  w.key("staged"), write(w, s.staged);
  w.key("unstaged"), write(w, s.unstaged);
  w.key("untracked"), write(w, s.untracked);
  w.key("conflicts"), write(w, s.conflicts);
  w.key("index_summary"), write(w, s.index_summary);
  w.end_object();
}

template <class T>
std::string dump(const T& value, JsonLayout layout) {
  std::string out;
  JsonWriter w(out, layout);
  write(w, value);
  return out;
}

}  // namespace

std::string to_json(const RepoStatus& v, JsonLayout l) { return dump(v, l); }
std::string to_json(const std::vector<CommitInfo>& v, JsonLayout l) { return dump(v, l); }
std::string to_json(const std::vector<ConflictFile>& v, JsonLayout l) { return dump(v, l); }
std::string to_json(const FileEntry& v, JsonLayout l) { return dump(v, l); }
std::string to_json(const IndexSummary& v, JsonLayout l) { return dump(v, l); }
std::string to_json(const CommitInfo& v, JsonLayout l) { return dump(v, l); }
std::string to_json(const ConflictFile& v, JsonLayout l) { return dump(v, l); }

void append_json_string_content(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // run marks the start of the bytes not yet copied, so plain stretches are appended in one call
  // rather than byte by byte.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 up other than quote and backslash, multibyte UTF-8 included, are copied as
    // they are; only control bytes, quote and backslash break a run.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
}

std::string path_to_text(const std::filesystem::path& path) {
  // A path that is not valid UTF-8 still gives text, with U+FFFD for each bad sequence.
  return decode_lossy(platform::path_to_utf8(path));
}

}  // namespace veltrin::engine
