#include "desktop/settings.h"

#include <sys/stat.h>

#include <boost/url/url_view.hpp>
#include <cerrno>

#include "agent/config.h"
#include "base/core/fs.h"
#include "base/core/mutex.h"
#include "base/core/no_destructor.h"
#include "base/core/os_error.h"
#include "base/core/platform.h"
#include "base/formats/json_reader.h"
#include "base/formats/json_writer.h"
#include "base/formats/text_forms.h"
#include "base/net/net_address.h"

namespace quorel::desktop {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDirectoryName = "quorel";
constexpr std::string_view kFileName = "config.json";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

constexpr std::int64_t kMinPriority = -10000;
constexpr std::int64_t kMaxPriority = 10000;
constexpr base::Duration kMinPollInterval = 250ms;
constexpr base::Duration kMaxPollInterval = 60s;

constexpr std::string_view kKeyServer = "server";
constexpr std::string_view kKeyToken = "token";
constexpr std::string_view kKeyName = "name";
constexpr std::string_view kKeyDeviceID = "deviceId";
constexpr std::string_view kKeyPriority = "priority";
constexpr std::string_view kKeyPollInterval = "pollInterval";
constexpr std::string_view kKeyAutostart = "autostart";
constexpr std::string_view kKeyPaused = "paused";
constexpr std::string_view kKeyDirection = "direction";
constexpr std::string_view kKeyPassphrase = "passphrase";

constexpr base::JsonField kSettingsFields[] = {
    base::JsonFieldFor<&Settings::server>(kKeyServer),
    base::JsonFieldFor<&Settings::token>(kKeyToken),
    base::JsonFieldFor<&Settings::name>(kKeyName),
    base::JsonFieldFor<&Settings::device_id>(kKeyDeviceID),
    base::JsonFieldFor<&Settings::priority>(kKeyPriority),
    base::JsonFieldFor<&Settings::poll_interval>(kKeyPollInterval),
    base::JsonFieldFor<&Settings::autostart>(kKeyAutostart),
    base::JsonFieldFor<&Settings::paused>(kKeyPaused),
    base::JsonParsedFieldFor<&Settings::direction, &agent::ParseSyncDirection>(kKeyDirection),
    base::JsonFieldFor<&Settings::passphrase>(kKeyPassphrase),
};
constexpr base::JsonRecordType kSettingsRecord = base::JsonRecord<Settings>("Settings", kSettingsFields);

base::Status Invalid(std::string_view message) { return base::Fail(std::string(message)); }

bool WellFormedServer(const boost::urls::url_view& url, std::string_view host_name) {
  return url.has_authority() && !host_name.empty() && !url.has_userinfo() && url.encoded_query().empty() &&
         url.encoded_fragment().empty();
}

// A validation failure of the server address, or none.
base::Status ValidateServer(const std::string& server) {
  if (base::TrimSpace(server).empty()) return Invalid(kServerRequiredMessage);
  const auto parsed = base::ParseUrlReference(server);
  if (!parsed) return Invalid(kServerMalformedMessage);
  // Whether there is a host at all is judged on its decoded form; where it leads, on the form as
  // written (UrlTransport).
  const std::string host_and_port = parsed->encoded_host_and_port().decode();
  const std::string_view host_name = base::UrlHostname(host_and_port);
  if (!WellFormedServer(*parsed, host_name)) return Invalid(kServerMalformedMessage);
  const base::UrlTransport transport = base::TransportOf(*parsed);
  if (transport != base::UrlTransport::kHttps && transport != base::UrlTransport::kLocalHttp) {
    return Invalid(kServerInsecureMessage);
  }
  return {};
}

std::string Trimmed(std::string_view text) { return std::string(base::TrimSpace(text)); }

// True when `path` names nothing, following symbolic links, the way a missing file reads.
bool Missing(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::string EncodeSettings(const Settings& settings) {
  std::string out;
  base::JsonObjectWriter object(out, base::JsonLayout::kIndented);
  object.AddString(kKeyServer, settings.server);
  object.AddString(kKeyToken, settings.token);
  object.AddString(kKeyName, settings.name);
  object.AddString(kKeyDeviceID, settings.device_id);
  object.AddInt(kKeyPriority, settings.priority);
  object.AddInt(kKeyPollInterval, settings.poll_interval.count());
  object.AddBool(kKeyAutostart, settings.autostart);
  // Written only when used: the file of a client that never used them stays as it always was.
  if (settings.paused) object.AddBool(kKeyPaused, true);
  if (settings.direction != agent::SyncDirection::kBoth) {
    object.AddString(kKeyDirection, agent::SyncDirectionName(settings.direction));
  }
  // Last, and only when set, so that the files of devices without one stay as they were.
  if (!settings.passphrase.empty()) object.AddString(kKeyPassphrase, settings.passphrase);
  object.Close();
  out.push_back('\n');
  return out;
}

// Serialises the temporary-file write and the rename of every save: saves share one
// temporary name, and the file must always hold one whole record.
base::Mutex& SaveMutex() {
  static base::NoDestructor<base::Mutex> mutex;
  return *mutex;
}

// Replaces `path` with `data` through `temporary`, leaving it with exactly kFileMode whatever
// the umask.
base::Status SaveFile(const std::string& path, const std::string& temporary, std::string_view data) {
  const base::MutexLock lock(SaveMutex());
  if (auto replaced = base::ReplaceFile(path, temporary, data, kFileMode); !replaced) return replaced;
  if (::chmod(path.c_str(), kFileMode) != 0) return base::Fail(base::PathError("chmod", path, errno));
  return {};
}

}  // namespace

base::Status Settings::Validate() const {
  if (auto valid = ValidateServer(server); !valid) return valid;
  if (base::TrimSpace(token).empty()) return Invalid(kTokenRequiredMessage);
  if (base::TrimSpace(name).empty()) return Invalid(kNameRequiredMessage);
  if (priority < kMinPriority || priority > kMaxPriority) return Invalid(kPriorityRangeMessage);
  if (poll_interval < kMinPollInterval || poll_interval > kMaxPollInterval) {
    return Invalid(kPollIntervalRangeMessage);
  }
  return {};
}

void Settings::Normalize() {
  // Trimming the slashes can bare white space before them ("h/ x /"), and trimming that can bare
  // more slashes: both go until neither is left, so that a second pass changes nothing.
  std::string_view trimmed = server;
  for (;;) {
    const std::string_view next = base::TrimTrailingSlashes(base::TrimSpace(trimmed));
    if (next == trimmed) break;
    trimmed = next;
  }
  server = std::string(trimmed);
  token = Trimmed(token);
  name = Trimmed(name);
  device_id = Trimmed(device_id);
  if (poll_interval == base::Duration::zero()) poll_interval = agent::kDefaultPollInterval;
}

Settings DefaultSettings() {
  Settings settings;
  settings.server = std::string(kDefaultServer);
  settings.name = base::HostName().value_or(std::string());
  settings.priority = kDefaultPriority;
  settings.poll_interval = agent::kDefaultPollInterval;
  settings.autostart = true;
  return settings;
}

base::Result<std::string> ConfigDirectory(const base::Environment& environment) {
  auto base = base::UserConfigDir(environment);
  if (!base) return base::Fail(base::Error::Wrap("resolve config directory", base.error()));
  return base::JoinPath({*base, kDirectoryName});
}

base::Result<std::string> ConfigPath(const base::Environment& environment) {
  auto directory = ConfigDirectory(environment);
  if (!directory) return base::Fail(directory.error());
  return base::JoinPath({*directory, kFileName});
}

base::Result<Settings> LoadSettings(const base::Environment& environment) {
  Settings settings = DefaultSettings();
  const auto path = ConfigPath(environment);
  if (!path) return base::Fail(path.error());
  const auto text = base::ReadFile(*path);
  if (!text) {
    if (Missing(*path)) return settings;
    return base::Fail(text.error());
  }
  if (auto decoded = base::ReadJson(*text, kSettingsRecord, settings); !decoded) {
    return base::Fail(base::Error::Wrap("read desktop configuration", decoded.error()));
  }
  settings.Normalize();
  return settings;
}

base::Status SaveSettings(const base::Environment& environment, Settings settings) {
  settings.Normalize();
  if (auto valid = settings.Validate(); !valid) return valid;
  const auto directory = ConfigDirectory(environment);
  if (!directory) return base::Fail(directory.error());
  if (auto made = base::MakeDirs(*directory, kDirectoryMode); !made) return made;
  const std::string path = base::JoinPath({*directory, kFileName});
  return SaveFile(path, path + std::string(kTemporarySuffix), EncodeSettings(settings));
}

}  // namespace quorel::desktop
