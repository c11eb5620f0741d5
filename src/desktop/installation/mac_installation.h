// The macOS layout of the desktop client's installation, under the home directory:
//   Applications/Quorel.app                  the bundle: Contents/MacOS/quorel-agent and
//                                            Contents/Info.plist (a menu-bar application)
//   Library/LaunchAgents/com.glimvarde.quorel.plist   the login item, read by launchd at login
//   Applications/Quorel URL Handler.app      a script bundle that declares the quorel scheme,
//                                            starts the client and asks it for its page
// Portable: built and tested on every platform, used at run time by macOS builds.
//
// Threading: a MacInstallation is an immutable value; its members may be called from several
// threads at once, though callers do not need to.
// Errors are returned unwrapped: "$HOME is not defined", the file operations' texts, and the
// tool runner's when `open` cannot be started.
#pragma once

#include <string>
#include <string_view>

#include "base/core/environment.h"
#include "base/core/error.h"
#include "desktop/installation/install_files.h"

namespace quorel::desktop {

inline constexpr char kLsregisterPath[] =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/"
    "lsregister";

// The tools the layout runs; tests point them elsewhere.
struct MacInstallTools {
  std::string open = "open";  // found through the PATH of the environment
  std::string lsregister = kLsregisterPath;
};

class MacInstallation {
 public:
  // HOME, and PATH for `open`, come from `environment`; every tool runs through `tools`.
  MacInstallation(base::Environment environment, InstallTools tools, MacInstallTools paths = {});

  // Installs the bundle from `running_executable` (resolved, see CurrentExecutable): copies it
  // into the bundle unless it is the bundle's own, rewrites Info.plist and the URL handler, and
  // when it copied, starts the bundle with "open -g BUNDLE --args --configure" without waiting
  // and reports relaunched.
  [[nodiscard]] base::Result<Installation> InstallDesktop(std::string_view running_executable) const;

  // Writes the launch agent that opens the bundle of `executable` with "--background" at
  // login, or removes it (a missing file is no error).
  [[nodiscard]] base::Status SetAutostart(bool enabled, std::string_view executable) const;

  // Writes the URL handler bundle for the main bundle `main_app` and registers it with
  // lsregister when that tool exists; the registration's outcome is ignored.
  [[nodiscard]] base::Status InstallMacUrlHandler(std::string_view main_app) const;

 private:
  base::Environment environment_;
  InstallTools tools_;
  MacInstallTools paths_;
};

// `value` with &, <, >, " and ' replaced by their XML entities, "&" first.
[[nodiscard]] std::string XmlEscape(std::string_view value);

// `value` as one single-quoted /bin/sh word; each ' inside becomes '\''.
[[nodiscard]] std::string ShellQuote(std::string_view value);

}  // namespace quorel::desktop
