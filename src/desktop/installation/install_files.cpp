#include "desktop/installation/install_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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
    if (const int code = base::WriteAll(to, {buffer.data(), static_cast<std::size_t>(got)}); code != 0) {
      return base::Fail(base::PathError("write", to_path, code));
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
  // On disk before the rename, so that a crash never leaves an empty program for the login item.
  return base::ReplaceFile(
      destination, destination + ".new", kExecutableMode,
      [&](int out, const std::string& temporary) { return CopyBytes(in.Get(), source, out, temporary); });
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
