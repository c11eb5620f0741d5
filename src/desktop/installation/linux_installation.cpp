#include "desktop/installation/linux_installation.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <utility>

#include "base/core/fs.h"
#include "base/core/quote.h"
#include "base/core/utf8.h"

namespace quorel::desktop {
namespace {

constexpr mode_t kEntryMode = 0644;

constexpr std::string_view kInstalledExecutable = ".local/bin/quorel-agent";
constexpr std::string_view kAutostartEntry = "autostart/quorel.desktop";
constexpr std::string_view kHandlerName = "quorel-url-handler.desktop";
constexpr std::string_view kSchemeType = "x-scheme-handler/quorel";

// {} is the quoted executable.
constexpr std::string_view kAutostartFormat =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Quorel\n"
    "Comment=Keeps the clipboard in step with a Quorel sync server\n"
    "Exec={} --background\n"
    "Terminal=false\n";

// {} is the quoted executable; %u is the link the desktop hands over.
constexpr std::string_view kHandlerFormat =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Quorel URL Handler\n"
    "Comment=Opens the Quorel configuration page for quorel links\n"
    "Exec={} --configure %u\n"
    "Terminal=false\n"
    "NoDisplay=true\n"
    "MimeType=x-scheme-handler/quorel;\n";

// Characters that make the Exec parser treat an argument specially unless it is quoted.
constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#()`";
// Characters that stay special inside double quotes and take a backslash there.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

bool IsRefusedControl(unsigned char c) {
  return (c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f;
}

// The string escapes of a desktop entry value, applied after the quoting.
std::string EscapeString(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

base::Result<std::string> DesktopEntryProgram(std::string_view path) {
  const auto refuse = [&](std::string_view why) {
    return base::Fail("a desktop entry cannot start " + base::QuoteText(path) + ": " + std::string(why));
  };
  if (!base::IsValidUtf8(path)) return refuse("it is not UTF-8");
  for (const char c : path) {
    if (IsRefusedControl(static_cast<unsigned char>(c))) return refuse("it holds a control character");
  }
  // The Exec syntax writes % as %%, but GLib looks the program up before it undoes that, and
  // then finds no such file.
  if (path.find('%') != std::string_view::npos) return refuse("it holds %");
  const bool quote = path.find_first_of(kReserved) != std::string_view::npos;
  std::string argument;
  if (quote) argument += '"';
  for (const char c : path) {
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) argument += '\\';
    argument += c;
  }
  if (quote) argument += '"';
  return EscapeString(argument);
}

LinuxInstallation::LinuxInstallation(base::Environment environment, InstallTools tools)
    : environment_(std::move(environment)), tools_(std::move(tools)) {}

base::Result<Installation> LinuxInstallation::InstallDesktop(std::string_view running_executable) const {
  auto home = base::HomeDir(environment_);
  if (!home) return base::Fail(home.error());
  const std::string destination = base::JoinPath({*home, kInstalledExecutable});
  // Checked before anything is copied: a home no entry can name leaves nothing behind.
  auto handler_entry = UrlHandlerEntry(destination);
  if (!handler_entry) return base::Fail(handler_entry.error());
  const bool installed = IsInstalledCopy(running_executable, destination);
  if (!installed) {
    if (auto copied = CopyExecutable(std::string(running_executable), destination); !copied)
      return base::Fail(copied.error());
  }
  if (auto handler = WriteUrlHandler(*handler_entry); !handler) return base::Fail(handler.error());
  if (installed) return Installation{.executable = destination, .relaunched = false};
  base::ProcessSpec relaunch;
  relaunch.path = destination;
  relaunch.args = {"--configure"};
  relaunch.env = environment_.Entries();
  if (auto started = tools_.start(relaunch); !started) return base::Fail(started.error());
  return Installation{.executable = destination, .relaunched = true};
}

base::Status LinuxInstallation::SetAutostart(bool enabled, std::string_view executable) const {
  auto home = base::HomeDir(environment_);
  if (!home) return base::Fail(home.error());
  auto config = base::XdgDir(environment_, "XDG_CONFIG_HOME", ".config");
  if (!config) return base::Fail(config.error());
  const std::string path = base::JoinPath({*config, kAutostartEntry});
  if (!enabled) return base::RemoveFile(path);
  auto exec = DesktopEntryProgram(executable);
  if (!exec) return base::Fail(exec.error());
  return WritePrivateFile(path, fmt::format(kAutostartFormat, *exec), kEntryMode);
}

base::Status LinuxInstallation::InstallUrlHandler(std::string_view executable) const {
  auto entry = UrlHandlerEntry(executable);
  if (!entry) return base::Fail(entry.error());
  return WriteUrlHandler(*entry);
}

base::Result<LinuxInstallation::Entry> LinuxInstallation::UrlHandlerEntry(std::string_view executable) const {
  auto home = base::HomeDir(environment_);
  if (!home) return base::Fail(home.error());
  auto data = base::XdgDir(environment_, "XDG_DATA_HOME", ".local/share");
  if (!data) return base::Fail(data.error());
  auto exec = DesktopEntryProgram(executable);
  if (!exec) return base::Fail(exec.error());
  return Entry{.path = base::JoinPath({*data, "applications", kHandlerName}),
               .content = fmt::format(kHandlerFormat, *exec)};
}

base::Status LinuxInstallation::WriteUrlHandler(const Entry& entry) const {
  if (auto written = WritePrivateFile(entry.path, entry.content, kEntryMode); !written) return written;
  base::ProcessSpec registration;
  registration.path = "xdg-mime";
  registration.args = {"default", std::string(kHandlerName), std::string(kSchemeType)};
  registration.capture_stdout = false;
  registration.env = environment_.Entries();
  // Without xdg-mime, desktops that read MimeType lines still offer the entry for the scheme.
  (void)tools_.run(base::Context::Background(), std::move(registration));
  return {};
}

}  // namespace quorel::desktop
