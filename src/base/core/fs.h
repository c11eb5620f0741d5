// Filesystem helpers with explicit modes. Paths are plain std::string; errors carry the
// system's text in the form "op path: strerror" (for example
// "open /x/y: no such file or directory").
// All functions are thread-safe (they share no state).
#pragma once

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/core/environment.h"
#include "base/core/error.h"

namespace quorel::base {

// filepath.Join then filepath.Clean: one "/" between elements, no "." or empty elements,
// ".." resolved lexically, no trailing "/" (except the root itself).
[[nodiscard]] std::string JoinPath(std::initializer_list<std::string_view> elements);
[[nodiscard]] std::string CleanPath(std::string_view path);
// The last element of a path as filepath.Base gives it (trailing "/" removed first).
[[nodiscard]] std::string BaseName(std::string_view path);
[[nodiscard]] std::string DirName(std::string_view path);

// The directories below are found through the variables of `environment`.
// $HOME; error "$HOME is not defined" when empty.
[[nodiscard]] Result<std::string> HomeDir(const Environment& environment);
// os.UserConfigDir / os.UserCacheDir for the platform this build targets (see the guide):
// Linux: $XDG_CONFIG_HOME or $HOME/.config, $XDG_CACHE_HOME or $HOME/.cache; errors
// "path in $XDG_CONFIG_HOME is relative", "neither $XDG_CONFIG_HOME nor $HOME are defined"
// (and the same for $XDG_CACHE_HOME);
// macOS: $HOME/Library/Application Support, $HOME/Library/Caches; error "$HOME is not defined".
[[nodiscard]] Result<std::string> UserConfigDir(const Environment& environment);
[[nodiscard]] Result<std::string> UserCacheDir(const Environment& environment);
// An XDG base directory: $<variable> when set (it must be absolute), else $HOME/<fallback>;
// errors "path in $<variable> is relative", "neither $<variable> nor $HOME are defined".
[[nodiscard]] Result<std::string> XdgDir(const Environment& environment, std::string_view variable,
                                         std::string_view fallback);
// $TMPDIR, or "/tmp" when it is empty.
[[nodiscard]] std::string TempDirectory(const Environment& environment);

// os.MkdirAll: creates missing directories with `mode` (before umask); existing ones keep
// theirs. An existing non-directory in the way is an error.
[[nodiscard]] Status MakeDirs(const std::string& path, mode_t mode);
// os.WriteFile: create with `mode` when missing (umask applies), truncate when present.
[[nodiscard]] Status WriteFile(const std::string& path, std::string_view data, mode_t mode);
// WriteFile, with the data forced to stable storage before the file is closed: a file renamed
// over another afterwards is never found empty or cut short after a crash or a power cut.
[[nodiscard]] Status WriteFileDurably(const std::string& path, std::string_view data, mode_t mode);
// Writes the new content of a file to `fd`, the open file at `path` (for errors).
using ContentWriter = std::function<Status(int fd, const std::string& path)>;
// Replaces `path` whole, so that it holds its old or its new content, also after a crash or a
// power cut: `temporary`, a path in the same directory, is removed, created anew with `mode`
// (umask applies; never through a link or a file already there), filled by `write_content`,
// forced to stable storage and renamed over `path`; then the directory is forced to stable
// storage too. The temporary is removed on every failure; a failure to sync the directory comes
// after the rename and leaves `path` replaced. Errors are the system's: "open <temporary>: ...",
// "rename <temporary> <path>: ...", "fsync <directory>: ...". Callers that may replace a file
// through one temporary at once serialise their calls.
[[nodiscard]] Status ReplaceFile(const std::string& path, const std::string& temporary, mode_t mode,
                                 const ContentWriter& write_content);
// The same with `data` as the new content.
[[nodiscard]] Status ReplaceFile(const std::string& path, const std::string& temporary, std::string_view data,
                                 mode_t mode);
// Writes all of `data` to `fd`, going on after a signal or a short write. Returns 0 when all
// is written, else the errno of the write that failed (EIO for one that took nothing).
[[nodiscard]] int WriteAll(int fd, std::string_view data) noexcept;
// Forces what was written to `fd` (the file at `path`) to stable storage; error "fsync path: ...".
[[nodiscard]] Status SyncFile(int fd, const std::string& path);
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);
// The absolute path with every symbolic link, "." and ".." resolved (realpath); the path must
// exist.
[[nodiscard]] Result<std::string> ResolvePath(const std::string& path);
// Creates a new empty file exclusively with mode 0600 in `directory`, named `prefix` followed
// by a random decimal number (another is tried when the name is taken); returns its path.
// `directory` must be given; a `prefix` holding "/" is refused.
[[nodiscard]] Result<std::string> CreateTempFile(const std::string& directory, std::string_view prefix);
// Removes a file; a missing file is not an error when `missing_ok`.
[[nodiscard]] Status RemoveFile(const std::string& path, bool missing_ok = true);

}  // namespace quorel::base
