#include "desktop/installation/mac_installation.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <utility>

#include "base/core/fs.h"
#include "desktop/site/local_ui.h"

namespace quorel::desktop {
namespace {

constexpr mode_t kPlistMode = 0644;
constexpr mode_t kScriptMode = 0755;

constexpr std::string_view kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict>\n";
constexpr std::string_view kPlistTail = "</dict></plist>\n";

constexpr std::string_view kBundleIdentifier = "com.glimvarde.quorel";

// {0} is the bundle identifier. Without a local-network usage text, macOS 15 silently denies
// connections to addresses on the local network to an app that LaunchServices started.
constexpr std::string_view kBundleEntriesFormat =
    "<key>CFBundleName</key><string>Quorel</string>\n"
    "<key>CFBundleDisplayName</key><string>Quorel</string>\n"
    "<key>CFBundleIdentifier</key><string>{0}</string>\n"
    "<key>CFBundleVersion</key><string>1</string>\n"
    "<key>CFBundlePackageType</key><string>APPL</string>\n"
    "<key>CFBundleExecutable</key><string>quorel-agent</string>\n"
    "<key>LSUIElement</key><true/>\n"
    "<key>NSLocalNetworkUsageDescription</key><string>Quorel "
    "需要访问本地网络，以连接局域网中的同步服务器</string>\n";

// {0} is the bundle identifier, {1} the escaped main bundle path. The associated identifier
// makes Login Items show the job as Quorel's rather than as /usr/bin/open's.
constexpr std::string_view kLaunchAgentEntriesFormat =
    "<key>Label</key><string>com.glimvarde.quorel</string>\n"
    "<key>AssociatedBundleIdentifiers</key><array><string>{0}</string></array>\n"
    "<key>ProgramArguments</key><array><string>/usr/bin/open</string><string>-g</string><string>{1}</string>"
    "<string>--args</string><string>--background</string></array>\n"
    "<key>RunAtLoad</key><true/>\n";

constexpr std::string_view kHandlerEntries =
    "<key>CFBundleName</key><string>Quorel URL Handler</string>\n"
    "<key>CFBundleIdentifier</key><string>com.glimvarde.quorel.url-handler</string>\n"
    "<key>CFBundleVersion</key><string>1</string>\n"
    "<key>CFBundlePackageType</key><string>APPL</string>\n"
    "<key>CFBundleExecutable</key><string>quorel-url-handler</string>\n"
    "<key>LSBackgroundOnly</key><true/>\n"
    "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLName</key><string>Quorel configuration</string>"
    "<key>CFBundleURLSchemes</key><array><string>quorel</string></array></dict></array>\n";

// A property list of one entry per line, each line ending in a line feed.
std::string PropertyList(std::string_view entries) {
  std::string list(kPlistHead);
  list += entries;
  list += kPlistTail;
  return list;
}

// The first {} is the quoted main bundle path, the second the configuration server's port.
// Started by the system, the script inherits no proxy variables, so curl reaches 127.0.0.1.
constexpr std::string_view kHandlerScriptFormat =
    "#!/bin/sh\n"
    "/usr/bin/open -g {} --args --background\n"
    "i=0\n"
    "while [ $i -lt 20 ]; do\n"
    "  /usr/bin/curl -fsS 'http://127.0.0.1:{}/open?background=1' >/dev/null 2>&1 && exit 0\n"
    "  /bin/sleep 0.1\n"
    "  i=$((i + 1))\n"
    "done\n"
    "exit 1\n";

constexpr std::string_view kBundle = "Applications/Quorel.app";
constexpr std::string_view kBundleExecutable = "Contents/MacOS/quorel-agent";
constexpr std::string_view kBundleInfoFile = "Contents/Info.plist";
constexpr std::string_view kLaunchAgent = "Library/LaunchAgents/com.glimvarde.quorel.plist";
constexpr std::string_view kHandlerBundle = "Applications/Quorel URL Handler.app";
constexpr std::string_view kHandlerScript = "Contents/MacOS/quorel-url-handler";

// The bundle an executable path belongs to: its last three elements (executable, MacOS,
// Contents) removed.
std::string BundleOf(std::string_view executable) {
  return base::DirName(base::DirName(base::DirName(executable)));
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

MacInstallation::MacInstallation(base::Environment environment, InstallTools tools, MacInstallTools paths)
    : environment_(std::move(environment)), tools_(std::move(tools)), paths_(std::move(paths)) {}

base::Result<Installation> MacInstallation::InstallDesktop(std::string_view running_executable) const {
  auto home = base::HomeDir(environment_);
  if (!home) return base::Fail(home.error());
  const std::string bundle = base::JoinPath({*home, kBundle});
  const std::string destination = base::JoinPath({bundle, kBundleExecutable});
  const bool installed = IsInstalledCopy(running_executable, destination);
  if (!installed) {
    if (auto copied = CopyExecutable(std::string(running_executable), destination); !copied)
      return base::Fail(copied.error());
  }
  if (auto written =
          WritePrivateFile(base::JoinPath({bundle, kBundleInfoFile}),
                           PropertyList(fmt::format(kBundleEntriesFormat, kBundleIdentifier)), kPlistMode);
      !written)
    return base::Fail(written.error());
  if (auto handler = InstallMacUrlHandler(bundle); !handler) return base::Fail(handler.error());
  if (installed) return Installation{.executable = destination, .relaunched = false};
  base::ProcessSpec relaunch;
  relaunch.path = paths_.open;
  relaunch.args = {"-g", bundle, "--args", "--configure"};
  relaunch.env = environment_.Entries();
  if (auto started = tools_.start(relaunch); !started) return base::Fail(started.error());
  return Installation{.executable = destination, .relaunched = true};
}

base::Status MacInstallation::SetAutostart(bool enabled, std::string_view executable) const {
  auto home = base::HomeDir(environment_);
  if (!home) return base::Fail(home.error());
  const std::string path = base::JoinPath({*home, kLaunchAgent});
  if (!enabled) return base::RemoveFile(path);
  const std::string content = PropertyList(
      fmt::format(kLaunchAgentEntriesFormat, kBundleIdentifier, XmlEscape(BundleOf(executable))));
  return WritePrivateFile(path, content, kPlistMode);
}

base::Status MacInstallation::InstallMacUrlHandler(std::string_view main_app) const {
  auto home = base::HomeDir(environment_);
  if (!home) return base::Fail(home.error());
  const std::string handler = base::JoinPath({*home, kHandlerBundle});
  const std::string script = fmt::format(kHandlerScriptFormat, ShellQuote(main_app), kLocalPort);
  if (auto written = WritePrivateFile(base::JoinPath({handler, kHandlerScript}), script, kScriptMode);
      !written)
    return written;
  if (auto written = WritePrivateFile(base::JoinPath({handler, kBundleInfoFile}),
                                      PropertyList(kHandlerEntries), kPlistMode);
      !written)
    return written;
  if (Exists(paths_.lsregister)) {
    base::ProcessSpec registration;
    registration.path = paths_.lsregister;
    registration.args = {"-f", handler};
    registration.capture_stdout = false;
    registration.env = environment_.Entries();
    // Registration only speeds up the system's discovery of the scheme; it finds the bundle anyway.
    (void)tools_.run(base::Context::Background(), std::move(registration));
  }
  return {};
}

std::string XmlEscape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ShellQuote(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace quorel::desktop
