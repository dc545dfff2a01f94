// Files on Windows. Every name goes to Windows as UTF-16; a reparse point
// (symbolic link, junction, mount point) is never followed unseen: each
// component below a root is opened without following it, and one that is
// a reparse point is resolved to its final path and kept only when that
// path is still beneath the root. Folder handles are held without delete
// sharing, so a folder cannot be renamed or swapped for a link while held.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "platform/support_win32.hpp"
#include "platform/utf16.hpp"

namespace veltrin::platform {

using win32::error_message;

NativeHandle::~NativeHandle() {
  if (value_ != kInvalid && value_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(value_));
}

NativeHandle& NativeHandle::operator=(NativeHandle&& other) noexcept {
  if (this != &other) {
    if (value_ != kInvalid && value_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(value_));
    value_ = other.release();
  }
  return *this;
}

std::intptr_t NativeHandle::release() { return std::exchange(value_, kInvalid); }

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE raw(const NativeHandle& h) { return reinterpret_cast<HANDLE>(h.get()); }
NativeHandle own(HANDLE h) {
  return NativeHandle(h == INVALID_HANDLE_VALUE ? NativeHandle::kInvalid : reinterpret_cast<std::intptr_t>(h));
}

bool is_missing(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME;
}

std::int64_t nanoseconds(FILETIME t) {
  const auto ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<std::int64_t>(ticks) * 100;
}

FileMeta meta_of(const BY_HANDLE_FILE_INFORMATION& info) {
  FileMeta meta;
  meta.device = info.dwVolumeSerialNumber;
  meta.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  meta.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  meta.modified_ns = nanoseconds(info.ftLastWriteTime);
  meta.changed_ns = meta.modified_ns;
  return meta;
}

// Opens `path` for metadata or reading; a reparse point itself unless
// `follow_links`. Folders open too (backup semantics).
HANDLE open_entry(const std::wstring& path, DWORD access, bool follow_links, DWORD share = kShareAll) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

Result<std::string> read_from(HANDLE h, std::uint64_t offset, std::size_t limit) {
  std::string out;
  char chunk[65536];
  while (out.size() < limit) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof chunk, limit - out.size()));
    if (!::ReadFile(h, chunk, want, &got, &at)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return fail(error_message(err));
    }
    if (got == 0) break;
    out.append(chunk, got);
    offset += got;
  }
  return out;
}

std::wstring wide_path(const std::filesystem::path& path) { return path.native(); }

// The final path of an open handle, in the extended-length form.
Result<std::wstring> final_path(HANDLE h) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail(error_message(::GetLastError()));
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n + 1);
  }
}

bool iequal(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
             CSTR_EQUAL;
}

// True when `path` is `root` or lies below it (names compare as Windows
// compares them: without regard to case).
bool beneath(std::wstring_view root, std::wstring_view path) {
  while (!root.empty() && root.back() == L'\\') root.remove_suffix(1);
  if (path.size() < root.size() || !iequal(path.substr(0, root.size()), root)) return false;
  return path.size() == root.size() || path[root.size()] == L'\\';
}

// A component Windows would read as something else: a device (CON, NUL,
// COM1, also with an extension), an alternate data stream or drive (':'),
// or a name that Windows trims (a trailing dot or space) into another name.
bool is_unsafe_component(std::wstring_view part) {
  if (part.empty() || part == L"." || part == L"..") return true;
  if (part.find_first_of(L":<>\"|?*") != std::wstring_view::npos) return true;
  if (part.back() == L'.' || part.back() == L' ') return true;
  std::wstring_view stem = part.substr(0, part.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
  for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (iequal(stem, device)) return true;
  if (stem.size() == 4 && (iequal(stem.substr(0, 3), L"COM") || iequal(stem.substr(0, 3), L"LPT")) &&
      ((stem[3] >= L'0' && stem[3] <= L'9') || stem[3] == L'\u00B9' || stem[3] == L'\u00B2' || stem[3] == L'\u00B3'))
    return true;
  return false;
}

Result<BY_HANDLE_FILE_INFORMATION> info_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return fail(error_message(::GetLastError()));
  return info;
}

// Checks an opened handle: a regular file on disk (not a folder, device or
// pipe), and no reparse point when the open did not follow one.
Result<OpenedFile> as_regular_file(NativeHandle handle, bool follow_links) {
  if (::GetFileType(raw(handle)) != FILE_TYPE_DISK) return fail(kNotRegularFile);
  auto info = info_of(raw(handle));
  if (!info) return tl::unexpected(info.error());
  if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(os_message(EISDIR));
  if (!follow_links && (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return fail(kInvalidFilePath);
  return OpenedFile{std::move(handle), meta_of(*info)};
}

// Asked both by name and by handle: wine shows a Unix symbolic link as a
// reparse point only in the name's attributes.
bool is_reparse_point(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& info) {
  const DWORD by_name = ::GetFileAttributesW(path.c_str());
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
         (by_name != INVALID_FILE_ATTRIBUTES && (by_name & FILE_ATTRIBUTE_REPARSE_POINT));
}

Result<OpenedFile> open_regular(const std::wstring& path, bool follow_links) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return fail(kInvalidFilePath);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(os_message(EISDIR));
  }
  // Opening a named pipe or device does not wait on Windows; the checks
  // after opening settle what it is.
  NativeHandle handle = own(open_entry(path, GENERIC_READ, follow_links));
  if (!handle) {
    const DWORD err = ::GetLastError();
    return fail(is_missing(err) ? missing_file_message() : error_message(err));
  }
  return as_regular_file(std::move(handle), follow_links);
}

std::wstring joined(const std::wstring& dir, std::wstring_view name) {
  std::wstring path = dir;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += name;
  return path;
}

}  // namespace

Result<EntryKind> entry_kind(const std::filesystem::path& path, bool follow_links) {
  NativeHandle h = own(open_entry(wide_path(path), FILE_READ_ATTRIBUTES, follow_links));
  if (!h) {
    const DWORD err = ::GetLastError();
    if (is_missing(err)) return EntryKind::Missing;
    return fail(error_message(err));
  }
  if (::GetFileType(raw(h)) != FILE_TYPE_DISK) return EntryKind::Other;
  auto info = info_of(raw(h));
  if (!info) return tl::unexpected(info.error());
  if (!follow_links && is_reparse_point(wide_path(path), *info)) return EntryKind::Symlink;
  if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Directory;
  return EntryKind::Regular;
}

Result<OpenedFile> open_regular_file(const std::filesystem::path& path, bool follow_links) {
  return open_regular(wide_path(path), follow_links);
}

Result<OpenedFile> open_regular_file(const BeneathPlace& place) {
  auto name = utf8_to_utf16(place.name);
  if (!name) return fail(kInvalidFilePath);
  return open_regular(joined(wide_path(place.dir_path), *name), false);
}

Result<std::string> read_whole(const OpenedFile& file) { return read_from(raw(file.handle), 0, SIZE_MAX); }

Result<std::string> read_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path, true);
  if (!file) return tl::unexpected(file.error());
  return read_whole(*file);
}

Result<std::optional<FileSlice>> read_file_slice(const std::filesystem::path& path, std::uint64_t offset,
                                                 std::size_t count) {
  NativeHandle h = own(open_entry(wide_path(path), GENERIC_READ, true));
  if (!h) {
    const DWORD err = ::GetLastError();
    if (is_missing(err)) return std::optional<FileSlice>();
    return fail(error_message(err));
  }
  FileSlice slice;
  auto info = ::GetFileType(raw(h)) == FILE_TYPE_DISK ? info_of(raw(h)) : fail(kNotRegularFile);
  if (!info || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::optional<FileSlice>(slice);
  slice.file_size = meta_of(*info).size;
  slice.regular = true;
  auto bytes = read_from(raw(h), offset, count);
  if (!bytes) return tl::unexpected(bytes.error());
  slice.bytes = std::move(*bytes);
  return std::optional<FileSlice>(std::move(slice));
}

Result<std::string> real_path(const std::filesystem::path& path) {
  NativeHandle h = own(open_entry(wide_path(path), FILE_READ_ATTRIBUTES, true));
  if (!h) {
    const DWORD err = ::GetLastError();
    return fail(is_missing(err) ? missing_file_message() : error_message(err));
  }
  auto final = final_path(raw(h));
  if (!final) return tl::unexpected(final.error());
  return utf16_to_utf8(*final);
}

Result<BeneathPlace> locate_beneath(const std::filesystem::path& root, std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return fail(kInvalidFilePath);
  auto rel = utf8_to_utf16(relative);
  if (!rel) return fail(kInvalidFilePath);
  // Both separators count: "a\..\..\x" climbs as surely as "a/../../x".
  std::vector<std::wstring> parts;
  for (std::size_t start = 0; start <= rel->size();) {
    std::size_t end = rel->find_first_of(L"/\\", start);
    if (end == std::wstring::npos) end = rel->size();
    parts.push_back(rel->substr(start, end - start));
    start = end + 1;
  }
  for (const auto& part : parts)
    if (is_unsafe_component(part)) return fail(kInvalidFilePath);

  // Folders are held without delete sharing: not renamed while we walk.
  constexpr DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  NativeHandle dir = own(open_entry(wide_path(root), FILE_READ_ATTRIBUTES, true, kHoldShare));
  if (!dir) return fail(error_message(::GetLastError()));
  auto root_final = final_path(raw(dir));
  if (!root_final) return tl::unexpected(root_final.error());
  std::wstring current = *root_final;

  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::wstring candidate = joined(current, parts[i]);
    NativeHandle entry = own(open_entry(candidate, FILE_READ_ATTRIBUTES, false, kHoldShare));
    if (!entry) {
      const DWORD err = ::GetLastError();
      if (last && is_missing(err))
        return BeneathPlace{std::move(dir), utf16_to_utf8(parts[i]), std::filesystem::path(current)};
      return fail(is_missing(err) ? missing_file_message() : error_message(err));
    }
    auto info = info_of(raw(entry));
    if (!info) return tl::unexpected(info.error());
    if (is_reparse_point(candidate, *info)) {
      // A link or junction: where it finally leads decides.
      NativeHandle target = own(open_entry(candidate, FILE_READ_ATTRIBUTES, true, kHoldShare));
      if (!target) return fail(kInvalidFilePath);
      auto final = final_path(raw(target));
      if (!final || !beneath(*root_final, *final) || final->size() == root_final->size()) return fail(kInvalidFilePath);
      auto target_info = info_of(raw(target));
      if (!target_info) return tl::unexpected(target_info.error());
      if (last) {
        const std::size_t cut = final->find_last_of(L'\\');
        std::wstring parent = final->substr(0, cut);
        NativeHandle parent_dir = own(open_entry(parent, FILE_READ_ATTRIBUTES, false, kHoldShare));
        if (!parent_dir) return fail(error_message(::GetLastError()));
        return BeneathPlace{std::move(parent_dir), utf16_to_utf8(final->substr(cut + 1)), std::filesystem::path(parent)};
      }
      if (!(target_info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(os_message(ENOTDIR));
      dir = std::move(target);
      current = *final;
      continue;
    }
    if (last) return BeneathPlace{std::move(dir), utf16_to_utf8(parts[i]), std::filesystem::path(current)};
    if (!(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(os_message(ENOTDIR));
    dir = std::move(entry);
    current = candidate;
  }
  return fail(kInvalidFilePath);
}

Result<std::string> read_file_beneath(const std::filesystem::path& root, std::string_view relative) {
  auto place = locate_beneath(root, relative);
  if (!place) return tl::unexpected(place.error());
  auto file = open_regular_file(*place);
  if (!file) return tl::unexpected(file.error());
  return read_whole(*file);
}

long current_process_id() { return static_cast<long>(::GetCurrentProcessId()); }

bool process_exists(long pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;  // someone else's, but there
  const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
}

}  // namespace veltrin::platform
