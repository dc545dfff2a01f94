// inotify: one watch per folder (inotify is not recursive), added for every
// folder at start and for each folder that appears later.
#include "platform/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace veltrin::platform {

namespace {

// Every kind of change to an entry of a folder, and the folder itself going
// away. Reads and opens are left out: git reading the tree must not count.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose changes may be made by another machine, which this
// kernel never hears of: inotify would stay silent while git sees them.
bool is_remote_file_system(const struct statfs& fs) {
  constexpr unsigned long kRemote[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE (sshfs and the like)
      0x01021997,  // 9P
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x73757245,  // Coda
      0x47504653,  // GPFS
      0x0BD00BD0,  // Lustre
  };
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  return std::find(std::begin(kRemote), std::end(kRemote), type) != std::end(kRemote);
}

std::string system_message(int error) { return std::strerror(error); }

}  // namespace

struct TreeWatcher::State {
  int fd = -1;
  std::vector<WatchRoot> roots;
  struct Watched {
    std::size_t root;
    std::filesystem::path path;
  };
  std::unordered_map<int, Watched> watched;
  std::string lost;  // set once, never cleared

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  void lose(std::string reason) {
    if (!lost.empty()) return;
    lost = std::move(reason);
    if (fd >= 0) ::close(fd);  // gives the watches back to the system
    fd = -1;
    watched.clear();
  }

  bool skipped(std::size_t root, const std::filesystem::path& path) const {
    const auto& skip = roots[root].skip;
    return std::find(skip.begin(), skip.end(), path) != skip.end();
  }

  // Watches `top` and every folder below it. Folders that vanish meanwhile,
  // symbolic links and folders we may not read are passed over (git cannot
  // see into those either; a later change of their mode is an event of the
  // parent, which brings them back here); a root we cannot watch ends
  // watching. False once watching is lost.
  bool add_tree(std::size_t root, const std::filesystem::path& top) {
    std::vector<std::filesystem::path> pending{top};
    while (!pending.empty() && lost.empty()) {
      std::filesystem::path dir = std::move(pending.back());
      pending.pop_back();
      if (skipped(root, dir)) continue;
      struct statfs fs {};
      if (::statfs(dir.c_str(), &fs) == 0 && is_remote_file_system(fs)) {
        lose(dir.string() + " is on a network file system, whose changes are not reported");
        break;
      }
      // The root itself may be reached through a link; nothing below it is.
      const std::uint32_t follow = dir == roots[root].path ? 0 : IN_DONT_FOLLOW;
      const int wd = ::inotify_add_watch(fd, dir.c_str(), kMask | follow);
      if (wd < 0) {
        const int error = errno;
        const bool is_root = dir == roots[root].path;
        if (!is_root && (error == ENOENT || error == ENOTDIR || error == ELOOP || error == EACCES)) continue;
        if (error == ENOSPC) {
          lose("the system's limit of inotify watches is reached (fs.inotify.max_user_watches)");
        } else {
          lose("cannot watch " + dir.string() + ": " + system_message(error));
        }
        break;
      }
      // Watching a folder again (after a rename) gives its old number: the
      // path is brought up to date.
      watched[wd] = Watched{root, dir};

      DIR* stream = ::opendir(dir.c_str());
      if (stream == nullptr) continue;
      while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st {};
          is_dir = ::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir) pending.push_back(dir / entry->d_name);
      }
      ::closedir(stream);
    }
    return lost.empty();
  }

  bool quiet(const Watched& where, std::string_view name) const {
    const WatchRoot& root = roots[where.root];
    if (name.empty() || where.path != root.path) return false;
    return std::find(root.quiet_names.begin(), root.quiet_names.end(), name) != root.quiet_names.end();
  }
};

TreeWatcher::TreeWatcher() : state_(std::make_unique<State>()) {}
TreeWatcher::~TreeWatcher() = default;

bool TreeWatcher::supported() { return true; }

std::optional<std::string> TreeWatcher::start(const std::vector<WatchRoot>& roots) {
  State& s = *state_;
  for (const WatchRoot& root : roots) {
    // Paths are compared as text from here on: one spelling for each folder.
    std::error_code ec;
    WatchRoot clean{std::filesystem::weakly_canonical(root.path, ec), {}, root.quiet_names};
    if (ec) clean.path = root.path.lexically_normal();
    for (const auto& skip : root.skip) {
      auto path = std::filesystem::weakly_canonical(skip, ec);
      clean.skip.push_back(ec ? skip.lexically_normal() : path);
    }
    s.roots.push_back(std::move(clean));
  }
  s.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (s.fd < 0) {
    const int error = errno;
    s.lose(error == EMFILE ? "the system's limit of inotify instances is reached (fs.inotify.max_user_instances)"
                           : "inotify: " + system_message(error));
    return s.lost;
  }
  for (std::size_t i = 0; i < s.roots.size(); ++i) {
    if (!s.add_tree(i, s.roots[i].path)) return s.lost;
  }
  return std::nullopt;
}

WatchOutcome TreeWatcher::drain() {
  State& s = *state_;
  if (!s.lost.empty()) return WatchOutcome::Lost;
  bool changed = false;
  bool overflow = false;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      s.lose("reading inotify events: " + system_message(errno));
      return WatchOutcome::Lost;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        overflow = true;
        continue;
      }
      const auto it = s.watched.find(event->wd);
      if (it == s.watched.end()) {
        changed = true;  // a folder we no longer track; count it all the same
        continue;
      }
      if (event->mask & IN_IGNORED) {
        // The folder is gone. Without a root there is nothing left to watch.
        const State::Watched gone = it->second;
        s.watched.erase(it);
        if (gone.path == s.roots[gone.root].path) {
          s.lose(gone.path.string() + " was removed");
          return WatchOutcome::Lost;
        }
        changed = true;
        continue;
      }
      const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
      if (s.quiet(it->second, name)) continue;
      changed = true;
      // A folder made, moved in, or opened up to us: watch it and everything
      // already inside it before anyone asks git about it.
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) && !name.empty()) {
        const State::Watched where = it->second;  // add_tree may rehash the map
        if (!s.add_tree(where.root, where.path / std::string(name))) return WatchOutcome::Lost;
      }
    }
  }
  if (overflow) {
    // Events were dropped, folders made meanwhile among them: walk every
    // tree again (known folders keep their watches) and count it a change.
    for (std::size_t i = 0; i < s.roots.size(); ++i)
      if (!s.add_tree(i, s.roots[i].path)) return WatchOutcome::Lost;
    changed = true;
  }
  return changed ? WatchOutcome::Changed : WatchOutcome::Quiet;
}

const std::string& TreeWatcher::lost_reason() const { return state_->lost; }

}  // namespace veltrin::platform
