#include "base/core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/core/os_error.h"
#include "base/core/unique_fd.h"

namespace quorel::base {
namespace {

constexpr int kTempAttempts = 10000;

// The lexically shortest form of a non-empty path ("." and ".." resolved, repeated and
// trailing slashes dropped), written to `out`.
void CleanInto(std::string_view path, std::string& out) {
  const bool rooted = path.front() == '/';
  const std::size_t n = path.size();
  const auto element_ends = [&](std::size_t i) { return i == n || path[i] == '/'; };
  std::size_t r = 0;
  std::size_t dotdot = 0;  // a ".." may not remove output before this point
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && element_ends(r + 1)) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && element_ends(r + 2)) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if (out.size() != (rooted ? 1U : 0U)) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
}

std::uint32_t RandomSuffix() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint32_t>(generator());
}

Status CloseChecked(UniqueFd& fd, const std::string& path) {
  if (::close(fd.Release()) != 0 && errno != EINTR) return Fail(PathError("close", path, errno));
  return {};
}

Status WriteData(int fd, const std::string& path, std::string_view data) {
  if (const int code = WriteAll(fd, data); code != 0) return Fail(PathError("write", path, code));
  return {};
}

enum class Durability { kBuffered, kSynced };

// Fills the open file `fd` (at `path`), forces it to stable storage when asked, and closes it.
Status FillAndClose(UniqueFd& fd, const std::string& path, Durability durability,
                    const ContentWriter& write_content) {
  if (auto written = write_content(fd.Get(), path); !written) return written;
  if (durability == Durability::kSynced) {
    if (auto synced = SyncFile(fd.Get(), path); !synced) return synced;
  }
  return CloseChecked(fd, path);
}

Status WriteWhole(const std::string& path, std::string_view data, mode_t mode, Durability durability) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.Valid()) return Fail(PathError("open", path, errno));
  return FillAndClose(fd, path, durability, [data](int out, const std::string& out_path) {
    return WriteData(out, out_path, data);
  });
}

// A rename is durable only once the directory that records it is.
Status SyncDirectory(const std::string& directory) {
  const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(PathError("open", directory, errno));
  return SyncFile(fd.Get(), directory);
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  std::string out;
  out.reserve(path.size());
  CleanInto(path, out);
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool started = false;
  for (std::string_view element : elements) {
    if (!started && element.empty()) continue;
    if (started) joined += '/';
    joined += element;
    started = true;
  }
  return started ? CleanPath(joined) : std::string();
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path.empty() ? "/" : std::string(path);
}

std::string DirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return CleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

Result<std::string> HomeDir(const Environment& environment) {
  std::string home = environment.Value("HOME");
  if (home.empty()) return Fail("$HOME is not defined");
  return home;
}

Result<std::string> XdgDir(const Environment& environment, std::string_view variable,
                           std::string_view fallback) {
  const std::string name(variable);
  std::string value = environment.Value(name);
  if (!value.empty()) {
    if (!value.starts_with('/')) return Fail("path in $" + name + " is relative");
    return value;
  }
  auto home = HomeDir(environment);
  if (!home) return Fail("neither $" + name + " nor $HOME are defined");
  return *home + "/" + std::string(fallback);
}

std::string TempDirectory(const Environment& environment) {
  std::string dir = environment.Value("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

Status MakeDirs(const std::string& path, mode_t mode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::size_t element = end;
  while (element > 0 && path[element - 1] != '/') --element;
  if (element > 1) {
    if (auto parent = MakeDirs(path.substr(0, element - 1), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int code = errno;
    // Paths like "a/." name a directory that exists by now.
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return Fail(PathError("mkdir", path, code));
  }
  return {};
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  return WriteWhole(path, data, mode, Durability::kBuffered);
}

Status WriteFileDurably(const std::string& path, std::string_view data, mode_t mode) {
  return WriteWhole(path, data, mode, Durability::kSynced);
}

Status ReplaceFile(const std::string& path, const std::string& temporary, mode_t mode,
                   const ContentWriter& write_content) {
  // A leftover of an earlier attempt goes first, so that the data never sit in a file of a
  // wider mode, nor go through a link left in the temporary's place.
  static_cast<void>(RemoveFile(temporary));
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.Valid()) return Fail(PathError("open", temporary, errno));
  Status replaced = FillAndClose(fd, temporary, Durability::kSynced, write_content);
  if (replaced && ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    replaced = Fail(PathError("rename", temporary + " " + path, code));
  }
  if (!replaced) {
    static_cast<void>(RemoveFile(temporary));
    return replaced;
  }
  return SyncDirectory(DirName(path));
}

Status ReplaceFile(const std::string& path, const std::string& temporary, std::string_view data,
                   mode_t mode) {
  return ReplaceFile(path, temporary, mode,
                     [data](int fd, const std::string& file) { return WriteData(fd, file, data); });
}

int WriteAll(int fd, std::string_view data) noexcept {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

Result<std::string> ReadFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(PathError("open", path, errno));
  std::string data;
  struct stat info {};
  if (::fstat(fd.Get(), &info) == 0 && info.st_size > 0)
    data.reserve(static_cast<std::size_t>(info.st_size) + 1);
  for (;;) {
    if (data.capacity() == data.size()) data.reserve(data.size() * 2 + 512);
    const std::size_t old_size = data.size();
    ssize_t got = 0;
    int read_errno = 0;
    data.resize_and_overwrite(data.capacity(), [&](char* buffer, std::size_t size) noexcept {
      got = ::read(fd.Get(), buffer + old_size, size - old_size);
      read_errno = errno;
      return old_size + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    });
    if (got == 0) return data;
    if (got < 0 && read_errno != EINTR) return Fail(PathError("read", path, read_errno));
  }
}

Result<std::string> ResolvePath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Fail(PathError("realpath", path, errno));
  std::string result(resolved);
  std::free(resolved);
  return result;
}

Result<std::string> CreateTempFile(const std::string& directory, std::string_view prefix) {
  if (prefix.find('/') != std::string_view::npos) {
    return Fail("createtemp " + std::string(prefix) + ": pattern contains path separator");
  }
  std::string dir = directory;
  if (!dir.ends_with('/')) dir += '/';
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string path = dir + std::string(prefix) + std::to_string(RandomSuffix());
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.Valid()) {
      if (auto closed = CloseChecked(fd, path); !closed) return Fail(closed.error());
      return path;
    }
    if (errno != EEXIST) return Fail(PathError("open", path, errno));
  }
  return Fail("createtemp " + dir + std::string(prefix) + "*: file already exists");
}

Status RemoveFile(const std::string& path, bool missing_ok) {
  if (::unlink(path.c_str()) == 0 || (missing_ok && errno == ENOENT)) return {};
  return Fail(PathError("remove", path, errno));
}

}  // namespace quorel::base
