/*
 * Turns what a client sends into checked values: plain decimal numbers, chunk ids and one JSON
 * value with capped nesting. chunk_id_from uses parse_decimal for ids given as strings, and
 * parse_bounded_json stops the parser from inside its callback by throwing.
 */
#include "engine/inputs.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

namespace veltrin::engine {

using nlohmann::json;

std::string invalid_string_message(std::string_view name) {
  return "Invalid " + std::string(name) + ": must be a string";
}

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
  // from_chars takes neither a sign nor white space; an explicit check
  // keeps "+1" and "-0" out whatever the library does.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Text too large for 64 bits, such as 18446744073709551616, sets ec, and trailing bytes such as
  // "12a" leave end short; both give nullopt.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> chunk_id_from(const json* member) {
  if (member == nullptr) return kDefaultChunkId;
  std::optional<std::uint64_t> id;
  if (member->is_number_unsigned()) id = member->get<std::uint64_t>();
  else if (member->is_string()) id = parse_decimal(member->get_ref<const std::string&>());
  // Only an id that is present and zero is refused here; an id left empty by a wrong type or bad
  // text is returned as nullopt below.
  if (id == 0u) return std::nullopt;
  return id;
}

namespace {

struct TooDeep {};

}  // namespace

std::optional<json> parse_bounded_json(std::string_view text, int max_depth) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const json::parser_callback_t limit = [max_depth](int depth, json::parse_event_t event, json&) {
    // The depth passed is that of the enclosing containers, 0 at the top, so with max_depth 2
    // "[[1]]" is kept and "[[[1]]]" refused.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= max_depth)
      throw TooDeep{};
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace veltrin::engine
