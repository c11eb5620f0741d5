// The Linux layout of the desktop client's installation, following the XDG conventions:
//   ~/.local/bin/quorel-agent                               the installed executable (on PATH)
//   $XDG_CONFIG_HOME/autostart/quorel.desktop               the login item (default ~/.config)
//   $XDG_DATA_HOME/applications/quorel-url-handler.desktop  the handler of quorel links, made the
//                                                           scheme's default with xdg-mime
//                                                           (default ~/.local/share)
// Portable code; used at run time by Linux builds.
//
// Threading: a LinuxInstallation is an immutable value; its members may be called from several
// threads at once, though callers do not need to.
// Errors are returned unwrapped: "$HOME is not defined", the XDG directory errors of
// base::XdgDir, the file operations' texts, the runner's when the copy cannot be started, and
// a refusal of a path that a desktop entry cannot carry (see DesktopEntryProgram).
#pragma once

#include <string>
#include <string_view>

#include "base/core/environment.h"
#include "base/core/error.h"
#include "desktop/installation/install_files.h"

namespace quorel::desktop {

class LinuxInstallation {
 public:
  // HOME, the XDG directories and PATH come from `environment`; every tool runs through `tools`.
  LinuxInstallation(base::Environment environment, InstallTools tools);

  // Installs ~/.local/bin/quorel-agent from `running_executable` (resolved, see
  // CurrentExecutable) unless it is that file, rewrites the URL handler entry and registers it,
  // (a path no entry can carry is refused before anything is copied or written),
  // and when it copied, starts the copy with "--configure" in a session of its own without
  // waiting and reports relaunched.
  [[nodiscard]] base::Result<Installation> InstallDesktop(std::string_view running_executable) const;

  // Writes the autostart entry that starts `executable` with "--background", or removes it (a
  // missing file is no error).
  [[nodiscard]] base::Status SetAutostart(bool enabled, std::string_view executable) const;

  // Writes the URL handler entry that starts `executable` with "--configure" and the link, and
  // makes it the default for the quorel scheme with xdg-mime; xdg-mime's outcome is ignored.
  [[nodiscard]] base::Status InstallUrlHandler(std::string_view executable) const;

 private:
  // A desktop entry file to write.
  struct Entry {
    std::string path;
    std::string content;
  };
  // The URL handler entry for `executable`, or why there can be none.
  [[nodiscard]] base::Result<Entry> UrlHandlerEntry(std::string_view executable) const;
  // Writes it and registers it with xdg-mime.
  [[nodiscard]] base::Status WriteUrlHandler(const Entry& entry) const;

  base::Environment environment_;
  InstallTools tools_;
};

// `path` as the program of a desktop entry's Exec value, ready to be written: in double quotes
// with ", `, $ and \ escaped when it holds a reserved character, then the string escapes (\\,
// \n, \t, \r) on top, so that a desktop's parser gives back `path` unchanged. Refused, with
// the path quoted in the error: text that is not UTF-8, control characters other than line
// feed, tab and carriage return, and % (GLib would not find the program).
[[nodiscard]] base::Result<std::string> DesktopEntryProgram(std::string_view path);

}  // namespace quorel::desktop
