/*
 * Table tests for the input helpers parse_decimal, chunk_id_from and parse_bounded_json, plus the
 * text of invalid_string_message. Each row pairs an input with the exact result expected, and a
 * failing row prints the input that caused it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/inputs.hpp"

namespace veltrin::engine {
namespace {

using nlohmann::json;

// Only unsigned decimal digits are accepted, and leading zeros are allowed. Signs, white space,
// fractions, exponents and hex prefixes all give nullopt. One past UINT64_MAX also gives nullopt
// rather than a value that has wrapped around.
TEST(Inputs, DecimalTakesPlainDigitsWithin64Bits) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"0", 0},
           {"007", 7},
           {"18446744073709551615", UINT64_MAX},
           {"18446744073709551616", std::nullopt},  // one past the top
           {"", std::nullopt},
           {"+1", std::nullopt},
           {"-0", std::nullopt},
           {" 1", std::nullopt},
           {"1 ", std::nullopt},
           {"1.0", std::nullopt},
           {"1e3", std::nullopt},
           {"0x10", std::nullopt},
       }) {
    EXPECT_EQ(parse_decimal(c.text), c.value) << '"' << c.text << '"';
  }
}

// An absent member defaults to 1, and a JSON number or a string of digits gives its value. Zero,
// negative numbers, fractions (even 2.0), empty or signed strings, booleans, null, arrays and
// objects all give nullopt.
TEST(Inputs, ChunkIdDefaultsToOneAndRefusesAnythingUnclear) {
  struct Case {
    const char* member;  // JSON text; nullptr for an absent member
    std::optional<std::uint64_t> id;
  };
  for (const Case& c : std::initializer_list<Case>{
           {nullptr, 1},
           {"3", 3},
           {"\"12\"", 12},
           {"0", std::nullopt},
           {"\"0\"", std::nullopt},
           {"-1", std::nullopt},
           {"1.5", std::nullopt},
           {"2.0", std::nullopt},
           {"\"\"", std::nullopt},
           {"\"+2\"", std::nullopt},
           {"true", std::nullopt},
           {"null", std::nullopt},
           {"[1]", std::nullopt},
           {"{}", std::nullopt},
       }) {
    // The optional keeps the parsed value alive while chunk_id_from receives a pointer to it;
    // nullptr stands for an absent member.
    const std::optional<json> value = c.member ? std::optional<json>(json::parse(c.member)) : std::nullopt;
    EXPECT_EQ(chunk_id_from(value ? &*value : nullptr), c.id) << (c.member ? c.member : "(absent)");
  }
}

TEST(Inputs, BoundedJsonRefusesNulDeepNestingAndInvalidText) {
  // nested(3) is three opening brackets followed by three closing ones: three levels, which the
  // limit of 3 accepts.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    bool parsed;
  };
  // Rows cover a valid object, depth at and past the limit, an embedded NUL after a complete
  // object, truncated text and empty text.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"file":"a.txt"})", true},
           {nested(3), true},
           {nested(4), false},  // a fourth level is past the limit of 3 below
           {nested(100000), false},
           {std::string("{}\0{\"file\":7}", 12), false},
           {"{", false},
           {"", false},
       }) {
    // Only whether a value came back is checked. The printed text is cut to 40 bytes so the
    // 100000-level row stays readable.
    EXPECT_EQ(parse_bounded_json(c.text, 3).has_value(), c.parsed) << c.text.substr(0, 40);
  }
  EXPECT_EQ(invalid_string_message("file"), "Invalid file: must be a string");
}

}  // namespace
}  // namespace veltrin::engine
