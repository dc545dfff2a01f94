// `git log -z` output (seven NUL-separated fields per commit, NUL between
// commits) and the timestamp field, checked against a straightforward
// reading; and the property that a subject or author holding any bytes but
// NUL stays inside its one commit, however it imitates a record.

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

// `text` without white space at its end.
std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = veltrin::engine::trim(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// The input with its NULs removed serves as subject and author of a commit
// between two plain ones: the parse must give exactly three commits.
void check_forged_fields(std::string_view raw) {
  std::string field;
  for (char c : raw)
    if (c != '\0') field.push_back(c);
  const std::string text = veltrin::engine::decode_lossy(field);
  const std::vector<std::string> fields = {"h1", "s1", "A",   "a@x", "1",   "",   "first",
                                           "h2", "s2", text,  "b@x", "2",   "h1", text,
                                           "h3", "s3", "C",   "c@x", "3",   "h2", "last"};
  std::string out;
  for (const auto& f : fields) out.append(out.empty() ? "" : std::string(1, '\0')).append(f);
  const auto commits = veltrin::engine::parse_log_records(out);
  FUZZ_CHECK(commits.size() == 3, "bytes in a subject or author changed the number of commits");
  FUZZ_CHECK(commits[1].hash == "h2" && commits[2].hash == "h3", "a commit was shifted");
  FUZZ_CHECK(commits[1].author == text, "the author is not kept whole");
  FUZZ_CHECK(commits[1].message == trim_end(text), "the subject is not kept whole");
  FUZZ_CHECK(commits[2].message == "last" && commits[0].message == "first", "a neighbour changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = veltrin::fuzz::as_text(data, size);
  FUZZ_CHECK(veltrin::engine::parse_timestamp(raw) == reference_timestamp(raw),
             "parse_timestamp differs from a plain decimal reading");
  check_forged_fields(raw);

  const std::string text = veltrin::engine::decode_lossy(raw);
  const auto commits = veltrin::engine::parse_log_records(text);

  // The reference reading: fields at every NUL, seven to a commit, a
  // cut-off last group dropped.
  const auto fields = split_at(text, '\0');
  std::size_t want = 0;
  for (std::size_t first = 0; first + 7 <= fields.size(); first += 7) {
    FUZZ_CHECK(want < commits.size(), "a whole commit was dropped");
    const auto& c = commits[want];
    FUZZ_CHECK(c.short_hash == fields[first + 1] && c.author == fields[first + 2] && c.email == fields[first + 3],
               "a leading field was changed");
    FUZZ_CHECK(veltrin::engine::trim(c.hash) == veltrin::engine::trim(fields[first]), "hash misread");
    FUZZ_CHECK(c.timestamp == reference_timestamp(fields[first + 4]), "timestamp misread");
    FUZZ_CHECK(c.message == trim_end(fields[first + 6]), "message is not the seventh field");
    const auto parents = veltrin::engine::split_whitespace(fields[first + 5]);
    FUZZ_CHECK(c.parents.size() == parents.size(), "wrong number of parents");
    for (std::size_t i = 0; i < parents.size(); ++i)
      FUZZ_CHECK(c.parents[i] == parents[i], "parent misread");
    for (const auto& f : {c.hash, c.short_hash, c.author, c.email, c.message})
      FUZZ_CHECK(veltrin::engine::is_valid_utf8(f), "field is not valid UTF-8");
    ++want;
  }
  FUZZ_CHECK(commits.size() == want, "a cut-off commit was kept");

  (void)veltrin::engine::parse_log_records(raw);
  return 0;
}
