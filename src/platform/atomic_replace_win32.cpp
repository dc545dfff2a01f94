// Replacing a file on Windows: the new bytes go to a temporary file in the
// same folder, are flushed to disk (FlushFileBuffers), and the temporary
// file is moved over the original in one step (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), so a reader sees
// either the old file or the new one, never a part.
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>

#include "platform/files.hpp"
#include "platform/support_win32.hpp"
#include "platform/temp_names.hpp"
#include "platform/utf16.hpp"

namespace veltrin::platform {

namespace {

std::wstring joined(const std::filesystem::path& dir, std::wstring_view name) {
  std::wstring path = dir.native();
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += name;
  return path;
}

// Names compare without regard to case, as Windows compares them.
std::wstring place_key(const BeneathPlace& place) {
  std::wstring key = joined(place.dir_path, utf8_to_utf16(place.name).value_or(L""));
  ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

// A temporary file of ours lives for the instant between writing and the
// move; one this old was left by a process that was killed in between.
constexpr std::uint64_t kStaleTicks = 10ull * 10'000'000;  // 10 s in 100 ns steps

std::uint64_t ticks(FILETIME t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Temporary files of ours whose writer is gone or that are stale; folders,
// links and other names are never touched. An older name without a process
// id goes only once stale, as does one whose process id was reused.
void remove_stale_temp_files(const BeneathPlace& place) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(joined(place.dir_path, L".*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  do {
    const std::string name = utf16_to_utf8(found.cFileName);
    long pid = 0;
    if (!is_our_temp_name(name, pid)) continue;
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const bool creator_gone = pid > 0 && !process_exists(pid);
    const bool stale = ticks(now) > ticks(found.ftLastWriteTime) + kStaleTicks;
    if (creator_gone || stale) ::DeleteFileW(joined(place.dir_path, found.cFileName).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// True while the name still leads to the very file that was read, with the
// same size, time and bytes: the last look before the move.
bool unchanged(const BeneathPlace& place, const OpenedFile& original, std::string_view expected) {
  auto now = open_regular_file(place);
  if (!now) return false;
  const FileMeta &was = original.meta, &is = now->meta;
  if (is.device != was.device || is.inode != was.inode || is.size != was.size || is.modified_ns != was.modified_ns)
    return false;
  auto again = read_whole(*now);
  return again && *again == expected;
}

// Renames the open temporary file over `target` with POSIX semantics
// (Windows 10 1809 and later, NTFS): the name changes hands at once even
// while the original is still open, as it is while being resolved. False
// where that is not supported; MoveFileExW is then the way.
bool rename_over(HANDLE temp, const std::wstring& target) {
  const std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  auto storage = std::make_unique<unsigned char[]>(bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.get());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  info->FileName[target.size()] = L'\0';
  // FileRenameInfoEx (22); mingw-w64 declares it only for a newer target.
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  return ::SetFileInformationByHandle(temp, kFileRenameInfoEx, info, static_cast<DWORD>(bytes)) != 0;
}

}  // namespace

std::unique_lock<std::mutex> lock_place(const BeneathPlace& place) {
  static std::mutex table_lock;
  static std::map<std::wstring, std::unique_ptr<std::mutex>> table;
  std::mutex* mutex;
  {
    std::lock_guard<std::mutex> guard(table_lock);
    auto& slot = table[place_key(place)];
    if (!slot) slot = std::make_unique<std::mutex>();
    mutex = slot.get();
  }
  return std::unique_lock<std::mutex>(*mutex);
}

Result<void> replace_file_beneath(const BeneathPlace& place, const OpenedFile& original, std::string_view expected,
                                  std::string_view data, std::string_view shown_name) {
  remove_stale_temp_files(place);
  auto target_name = utf8_to_utf16(place.name);
  if (!target_name) return fail(kInvalidFilePath);
  const std::wstring target = joined(place.dir_path, *target_name);

  std::wstring temp;
  win32::Handle file;
  for (int attempt = 0; attempt < 10 && !file; ++attempt) {
    temp = joined(place.dir_path,
                  utf8_to_utf16(temp_name_for(place.name, current_process_id(), random_temp_letters())).value_or(L""));
    // The original's attributes (read-only aside, which would block the
    // move) carry over; new-file-only creation never opens a stranger's file.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const DWORD keep = attributes == INVALID_FILE_ATTRIBUTES
                           ? FILE_ATTRIBUTE_NORMAL
                           : (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    file = win32::Handle(::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                       keep ? keep : FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && ::GetLastError() != ERROR_FILE_EXISTS) return fail(win32::error_message(::GetLastError()));
  }
  if (!file) return fail(win32::error_message(ERROR_FILE_EXISTS));

  DWORD err = 0;
  for (std::string_view rest = data; !err && !rest.empty();) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
    if (!::WriteFile(file.get(), rest.data(), want, &put, nullptr)) err = ::GetLastError();
    rest.remove_prefix(put);
  }
  if (!err && !::FlushFileBuffers(file.get())) err = ::GetLastError();
  std::string refusal;
  if (!err && !unchanged(place, original, expected))
    refusal = std::string(shown_name) + " changed while resolving; list the conflicts again";
  if (!err && refusal.empty() && !rename_over(file.get(), target)) {
    file.reset();
    // Without POSIX renames (before Windows 10 1809, FAT volumes, wine) an
    // open file's name cannot be taken over: the original's handle, only
    // kept for its metadata (checked above through a fresh open), goes first.
    const_cast<NativeHandle&>(original.handle) = NativeHandle();
    // A reader that opened the file without delete sharing (a virus
    // scanner, an indexer, a status scan of ours) holds it for a moment:
    // try again for about a second, as git for Windows does, then give up.
    for (DWORD pause = 8;; pause *= 2) {
      if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
      err = ::GetLastError();
      if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || pause > 512) break;
      err = 0;
      ::Sleep(pause);
    }
  }
  file.reset();
  if (err || !refusal.empty()) {
    ::DeleteFileW(temp.c_str());
    return fail(refusal.empty() ? win32::error_message(err) : refusal);
  }
  return {};
}

}  // namespace veltrin::platform
