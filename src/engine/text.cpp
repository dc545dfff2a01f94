/*
 * UTF-8 helpers that work on byte views. next_sequence checks one sequence at a position against
 * the well-formed ranges, and when it fails it reports how many bytes make up the bad part.
 * decode_lossy and is_valid_utf8 walk a whole string with it. space_at and space_before find a
 * White_Space character going forward or backward from a position, with code_point decoding it,
 * and trim and split_whitespace are built on those two, so invalid bytes never count as space.
 * Every view these functions return points into the caller's text and is only good while that text
 * lives.
 */
#include "engine/text.hpp"

#include <cstring>

namespace veltrin::engine {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at s[i], or 0 with `bad` set to
// the length of the maximal subpart to replace (at least 1).
std::size_t next_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  // Callers only pass an i below s.size(), so b(i) is always in range; bytes after it are checked
  // against the size in the loop below.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes C0, C1 and F5 to FF, and any stray continuation byte, fall through to the final
  // else as a one-byte bad part.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // Only the first continuation byte gets narrowed bounds: E0 and F0 shut out overlong forms, ED
    // shuts out surrogates, and F4 shuts out code points above U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // A sequence cut off by the end of the text stops here, so it is treated like one broken by a
    // wrong byte.
    if (i + k >= s.size()) break;
    unsigned char t = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) break;
  }
  if (k == need + 1) return need + 1;
  // Example: E2 82 followed by 'A' stops at k = 2, so bad = 2. decode_lossy writes one replacement
  // for both bytes and then reads 'A' again as its own character.
  bad = k;  // the lead byte plus the valid continuation bytes seen so far
  return 0;
}

// Decodes one code point at i (assumes a well-formed sequence of length len).
char32_t code_point(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 1: return b(0);
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
             (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  // This is only a starting size: each replaced subpart adds three bytes, so the output can grow
  // past the input.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII runs, which is most of what git prints.
    std::size_t start = i;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    out.append(bytes.data() + start, i - start);
    if (i >= bytes.size()) break;
    std::size_t bad = 0;
    std::size_t len = next_sequence(bytes, i, bad);
    if (len) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    std::size_t len = next_sequence(bytes, i, bad);
    // This returns at the first bad sequence, and the length of the bad part is not used.
    if (!len) return false;
    i += len;
  }
  return true;
}

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

namespace {

// Length of the white-space character starting at i, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // An ASCII byte never starts a longer sequence, so it is checked on its own without decoding.
  if (c < 0x80) return is_unicode_space(c) ? 1 : 0;
  std::size_t bad = 0;
  std::size_t len = next_sequence(s, i, bad);
  if (!len) return 0;
  return is_unicode_space(code_point(s, i, len)) ? len : 0;
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  // Every White_Space code point fits in at most three UTF-8 bytes, so looking back three bytes is
  // enough. If the lead byte found starts a sequence of a different length than the distance back
  // to end, the text does not end in a whole space, and the function returns 0.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    std::size_t start = end - len;
    unsigned char c = static_cast<unsigned char>(s[start]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    std::size_t found = space_at(s, start);
    return found == len ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    std::size_t n = space_at(text, begin);
    if (!n) break;
    begin += n;
  }
  // The condition end > begin keeps the backward scan from crossing bytes the forward scan already
  // removed. A text that is all space therefore gives an empty view.
  while (end > begin) {
    std::size_t n = space_before(text, end);
    if (!n) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  // npos means no token is open. A byte that is not space, including an invalid one, opens a token
  // or extends the open one.
  std::size_t i = 0, token = std::string_view::npos;
  while (i < text.size()) {
    std::size_t n = space_at(text, i);
    if (n) {
      if (token != std::string_view::npos) out.push_back(text.substr(token, i - token));
      token = std::string_view::npos;
      i += n;
    } else {
      if (token == std::string_view::npos) token = i;
      ++i;
    }
  }
  // The last token closes here when the text does not end in space.
  if (token != std::string_view::npos) out.push_back(text.substr(token));
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

}  // namespace veltrin::engine
