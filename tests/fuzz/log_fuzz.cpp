// `git log` records (unit-separated fields, record-separated commits) and
// the timestamp field, checked against a straightforward reading.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/history.hpp"
#include "engine/text.hpp"
#include "fuzz_support.hpp"

namespace {

// Signed 64-bit decimal with an optional single sign; anything else is 0.
std::int64_t reference_timestamp(std::string_view field) {
  std::string_view digits = field;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  const std::string with_sign = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(with_sign.data(), with_sign.data() + with_sign.size(), value);
  if (ec != std::errc() || end != with_sign.data() + with_sign.size()) return 0;
  return value;
}

std::vector<std::string_view> split_at(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(sep, pos);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(pos));
      return parts;
    }
    parts.push_back(text.substr(pos, at - pos));
    pos = at + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = veltrin::fuzz::as_text(data, size);
  FUZZ_CHECK(veltrin::engine::parse_timestamp(raw) == reference_timestamp(raw),
             "parse_timestamp differs from a plain decimal reading");

  const std::string text = veltrin::engine::decode_lossy(raw);
  const auto commits = veltrin::engine::parse_log_records(text);

  // The reference reading: pieces at record separators, trimmed, empty ones
  // skipped, at least seven unit-separated fields.
  std::size_t want = 0;
  for (std::string_view piece : split_at(text, '\x1e')) {
    piece = veltrin::engine::trim(piece);
    if (piece.empty()) continue;
    const auto fields = split_at(piece, '\x1f');
    if (fields.size() < 7) continue;
    FUZZ_CHECK(want < commits.size(), "a well-formed record was dropped");
    const auto& c = commits[want];
    FUZZ_CHECK(c.hash == fields[0] && c.short_hash == fields[1] && c.author == fields[2] &&
                   c.email == fields[3],
               "a leading field was changed");
    FUZZ_CHECK(c.timestamp == reference_timestamp(fields[4]), "timestamp misread");
    FUZZ_CHECK(c.message == fields[6], "message is not the seventh field");
    const auto parents = veltrin::engine::split_whitespace(fields[5]);
    FUZZ_CHECK(c.parents.size() == parents.size(), "wrong number of parents");
    for (std::size_t i = 0; i < parents.size(); ++i)
      FUZZ_CHECK(c.parents[i] == parents[i], "parent misread");
    for (const auto& f : {c.hash, c.short_hash, c.author, c.email, c.message})
      FUZZ_CHECK(veltrin::engine::is_valid_utf8(f), "field is not valid UTF-8");
    ++want;
  }
  FUZZ_CHECK(commits.size() == want, "a malformed record was kept");

  (void)veltrin::engine::parse_log_records(raw);
  return 0;
}
