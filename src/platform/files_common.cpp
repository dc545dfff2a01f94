// The parts of file handling that are the same on every platform.
#include "platform/files.hpp"
#include "platform/temp_names.hpp"

#include <charconv>
#include <random>

namespace veltrin::platform {

namespace {

constexpr std::string_view kTempMark = ".veltrin-";
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

// A per-thread generator, seeded once from random_device, picks each of the six characters
// uniformly from kLetters.
std::string random_temp_letters() {
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::string out(6, 'x');
  for (char& c : out) c = kLetters[pick(gen)];
  return out;
}

std::string temp_name_for(std::string_view name, long pid, std::string_view letters) {
  // Keeps the temporary name within NAME_MAX however long the original is.
  std::string base(name.substr(0, 200));
  // For name "a.txt", pid 42 and letters "Ab3xYz" this yields ".a.txt.veltrin-42-Ab3xYz".
  return "." + base + std::string(kTempMark) + std::to_string(pid) + "-" + std::string(letters);
}

bool is_our_temp_name(std::string_view name, long& pid) {
  pid = 0;
  const std::size_t mark = name.rfind(kTempMark);
  // Needs a leading dot and the mark at index 2 or later; rfind splits at the last mark, so a name
  // that itself contains the mark still parses.
  if (name.size() < 2 || name.front() != '.' || mark == std::string_view::npos || mark < 2) return false;
  std::string_view tail = name.substr(mark + kTempMark.size());
  if (tail.size() < 6) return false;
  std::string_view letters = tail.substr(tail.size() - 6);
  if (letters.find_first_not_of(kLetters) != std::string_view::npos) return false;
  std::string_view digits = tail.substr(0, tail.size() - 6);
  if (digits.empty()) return true;  // the older form without a process id
  // The part before the letters must be digits ending in '-', e.g. "42-" gives pid 42.
  if (digits.size() < 2 || digits.back() != '-') return false;
  digits.remove_suffix(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Rejects trailing non-digits, overflow and a zero or negative id, leaving pid at 0.
  if (ec != std::errc{} || end != digits.data() + digits.size() || pid <= 0) {
    pid = 0;
    return false;
  }
  return true;
}

bool is_lexically_inside(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path path{std::string(relative)};
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
  // Only the text is judged: any ".." component is refused, but links along the path are not
  // looked at.
  for (const std::filesystem::path& part : path)
    if (part == "..") return false;
  return true;
}

}  // namespace veltrin::platform
