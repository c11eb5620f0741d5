#include "desktop/install_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "base/core/fs.h"
#include "base/core/os_error.h"
#include "base/core/platform.h"
#include "base/core/unique_fd.h"

namespace quorel::desktop {
namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kExecutableMode = 0755;

base::Result<std::string> WorkingDirectory() {
  std::array<char, 4096> buffer{};
  if (::getcwd(buffer.data(), buffer.size()) == nullptr)
    return base::Fail(base::PathError("getwd", ".", errno));
  return std::string(buffer.data());
}

// Copies every byte from `from` to `to`, the paths naming them in errors.
base::Status CopyBytes(int from, const std::string& from_path, int to, const std::string& to_path) {
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::Fail(base::PathError("read", from_path, errno));
    if (got == 0) return {};
    std::size_t offset = 0;
    while (offset < static_cast<std::size_t>(got)) {
      const ssize_t put = ::write(to, buffer.data() + offset, static_cast<std::size_t>(got) - offset);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return base::Fail(base::PathError("write", to_path, errno));
      offset += static_cast<std::size_t>(put);
    }
  }
}

}  // namespace

InstallTools SystemInstallTools() {
  return {.run = base::DefaultToolRunner(),
          .start = [](const base::ProcessSpec& command) { return base::StartDetached(command); }};
}

base::Result<std::string> AbsoluteExecutablePath(std::string_view reported,
                                                 const base::Result<std::string>& working_dir) {
  if (reported.empty()) return base::Fail("cannot find executable path");
  if (reported.starts_with('/')) return std::string(reported);
  if (reported.starts_with("./") && reported.size() > 2) reported.remove_prefix(2);
  if (!working_dir) return base::Fail(working_dir.error());
  return *working_dir + "/" + std::string(reported);
}

base::Result<std::string> CurrentExecutable() {
  auto reported = base::ReportedExecutablePath();
  if (!reported) return reported;
  auto path = AbsoluteExecutablePath(*reported, WorkingDirectory());
  if (!path) return path;
  auto resolved = base::ResolvePath(*path);
  return resolved ? *resolved : *path;
}

base::Status CopyExecutable(const std::string& source, const std::string& destination) {
  if (auto made = base::MakeDirs(base::DirName(destination), kDirectoryMode); !made) return made;
  const base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return base::Fail(base::PathError("open", source, errno));
  const std::string temporary = destination + ".new";
  base::UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kExecutableMode));
  if (!out.Valid()) return base::Fail(base::PathError("open", temporary, errno));
  auto copied = CopyBytes(in.Get(), source, out.Get(), temporary);
  // On disk before the rename, so that a crash never leaves an empty program for the login item.
  if (copied) copied = base::SyncFile(out.Get(), temporary);
  const int close_errno = ::close(out.Release()) == 0 ? 0 : errno;
  if (!copied || close_errno != 0) {
    (void)base::RemoveFile(temporary);
    if (!copied) return copied;
    return base::Fail(base::PathError("close", temporary, close_errno));
  }
  if (std::rename(temporary.c_str(), destination.c_str()) != 0) {
    return base::Fail(base::PathError("rename " + temporary, destination, errno));
  }
  return {};
}

base::Status WritePrivateFile(const std::string& path, std::string_view content, mode_t mode) {
  if (auto made = base::MakeDirs(base::DirName(path), kDirectoryMode); !made) return made;
  return base::WriteFile(path, content, mode);
}

bool IsInstalledCopy(std::string_view running, const std::string& destination) {
  if (running == destination) return true;
  auto directory = base::ResolvePath(base::DirName(destination));
  return directory && running == base::JoinPath({*directory, base::BaseName(destination)});
}

}  // namespace quorel::desktop
