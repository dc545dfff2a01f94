#pragma once

// Shared by the libFuzzer targets: a property check that stops the run with
// a readable message (libFuzzer then saves the input), and a scratch
// directory that stands in for a repository root without being one.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond, what)                                                      \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "\nproperty failed at %s:%d: %s\n  (%s)\n", __FILE__,    \
                   __LINE__, what, #cond);                                          \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace veltrin::fuzz {

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A fresh directory under the system temp dir, made once per process. It is
// removed at exit so repeated runs do not pile up directories.
inline const std::filesystem::path& scratch_dir(const char* tag) {
  static const std::filesystem::path dir = [tag] {
    std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-fuzz-").string();
    pattern += tag;
    pattern += "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_dir(nullptr), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// A stand-in repository root for the faces' routers: a directory that is
// not a repository, holding a symbolic link to a conflicted file outside it
// and an empty subdirectory. Nothing a request does may change either file.
struct GuardedRoot {
  std::filesystem::path root;
  std::filesystem::path outside;
  std::string outside_text;
};

inline const GuardedRoot& guarded_root(const char* tag) {
  static const GuardedRoot made = [tag] {
    GuardedRoot g;
    const auto& dir = scratch_dir(tag);
    g.root = dir / "repo";
    g.outside = dir / "outside.txt";
    g.outside_text = "keep\n<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> feature\n";
    std::filesystem::create_directories(g.root / "sub");
    std::FILE* f = std::fopen(g.outside.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(g.outside_text.data(), 1, g.outside_text.size(), f);
    std::fclose(f);
    std::filesystem::create_symlink("../outside.txt", g.root / "link.txt");
    return g;
  }();
  return made;
}

inline std::string read_whole(const std::filesystem::path& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// The root's entries and the outside file are exactly as made.
inline bool guarded_root_intact(const GuardedRoot& g) {
  if (read_whole(g.outside) != g.outside_text) return false;
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(g.root)) {
    (void)e;
    ++entries;
  }
  if (entries != 2) return false;
  if (!std::filesystem::is_symlink(g.root / "link.txt")) return false;
  return std::filesystem::is_empty(g.root / "sub");
}

}  // namespace veltrin::fuzz
