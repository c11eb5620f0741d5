#include "desktop/settings.h"

#include <sys/stat.h>

#include <boost/url/url_view.hpp>
#include <cerrno>
#include <mutex>

#include "agent/config.h"
#include "base/core/fs.h"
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

constexpr base::JsonField kSettingsFields[] = {
    base::json_field<&Settings::Server>(kKeyServer),
    base::json_field<&Settings::Token>(kKeyToken),
    base::json_field<&Settings::Name>(kKeyName),
    base::json_field<&Settings::DeviceID>(kKeyDeviceID),
    base::json_field<&Settings::Priority>(kKeyPriority),
    base::json_field<&Settings::PollInterval>(kKeyPollInterval),
    base::json_field<&Settings::Autostart>(kKeyAutostart),
};
constexpr base::JsonRecordType kSettingsRecord = base::json_record<Settings>("Settings", kSettingsFields);

base::Status invalid(std::string_view message) { return base::fail(std::string(message)); }

bool wellFormedServer(const boost::urls::url_view& url, std::string_view hostName) {
  return url.has_authority() && !hostName.empty() && !url.has_userinfo() && url.encoded_query().empty() &&
         url.encoded_fragment().empty();
}

// A validation failure of the server address, or none.
base::Status validateServer(const std::string& server) {
  if (base::trim_space(server).empty()) return invalid(kServerRequiredMessage);
  const auto parsed = base::parse_url_reference(server);
  if (!parsed) return invalid(kServerMalformedMessage);
  // Whether there is a host at all is judged on its decoded form; where it leads, on the form as
  // written (url_transport).
  const std::string hostAndPort = parsed->encoded_host_and_port().decode();
  const std::string_view hostName = base::urlHostname(hostAndPort);
  if (!wellFormedServer(*parsed, hostName)) return invalid(kServerMalformedMessage);
  const base::UrlTransport transport = base::url_transport(*parsed);
  if (transport != base::UrlTransport::https && transport != base::UrlTransport::local_http) {
    return invalid(kServerInsecureMessage);
  }
  return {};
}

std::string trimmed(std::string_view text) { return std::string(base::trim_space(text)); }

// True when `path` names nothing, following symbolic links, the way a missing file reads.
bool missing(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::string encodeSettings(const Settings& settings) {
  std::string out;
  base::JsonObjectWriter object(out, base::JsonLayout::indented);
  object.add_string(kKeyServer, settings.Server);
  object.add_string(kKeyToken, settings.Token);
  object.add_string(kKeyName, settings.Name);
  object.add_string(kKeyDeviceID, settings.DeviceID);
  object.add_int(kKeyPriority, settings.Priority);
  object.add_int(kKeyPollInterval, settings.PollInterval.count());
  object.add_bool(kKeyAutostart, settings.Autostart);
  object.close();
  out.push_back('\n');
  return out;
}

// Serialises the temporary-file write and the rename of every save: saves share one
// temporary name, and the file must always hold one whole record.
std::mutex& saveMutex() {
  static std::mutex mutex;
  return mutex;
}

// Replaces `path` with `data` through `temporary`, removing the temporary on every failure.
base::Status replaceFile(const std::string& path, const std::string& temporary, std::string_view data) {
  const std::lock_guard lock(saveMutex());
  // A fresh temporary is created with the file's mode, so the token never sits in a wider one.
  (void)base::remove_file(temporary);
  if (auto written = base::write_file(temporary, data, kFileMode); !written) {
    (void)base::remove_file(temporary);
    return written;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    (void)base::remove_file(temporary);
    return base::fail(base::path_error("rename", temporary + " " + path, code));
  }
  if (::chmod(path.c_str(), kFileMode) != 0) return base::fail(base::path_error("chmod", path, errno));
  return {};
}

}  // namespace

base::Status Settings::Validate() const {
  if (auto server = validateServer(Server); !server) return server;
  if (base::trim_space(Token).empty()) return invalid(kTokenRequiredMessage);
  if (base::trim_space(Name).empty()) return invalid(kNameRequiredMessage);
  if (Priority < kMinPriority || Priority > kMaxPriority) return invalid(kPriorityRangeMessage);
  if (PollInterval < kMinPollInterval || PollInterval > kMaxPollInterval) {
    return invalid(kPollIntervalRangeMessage);
  }
  return {};
}

void Settings::normalize() {
  Server = trimmed(Server);
  while (Server.ends_with('/')) Server.pop_back();
  Token = trimmed(Token);
  Name = trimmed(Name);
  DeviceID = trimmed(DeviceID);
  if (PollInterval == base::Duration::zero()) PollInterval = agent::defaultPollInterval;
}

Settings DefaultSettings() {
  Settings settings;
  settings.Server = std::string(kDefaultServer);
  settings.Name = base::hostName().value_or(std::string());
  settings.Priority = kDefaultPriority;
  settings.PollInterval = agent::defaultPollInterval;
  settings.Autostart = true;
  return settings;
}

base::Result<std::string> ConfigDirectory(const base::Environment& environment) {
  auto base = base::user_config_dir(environment);
  if (!base) return base::fail(base::Error::wrap("resolve config directory", base.error()));
  return base::join_path({*base, kDirectoryName});
}

base::Result<std::string> ConfigPath(const base::Environment& environment) {
  auto directory = ConfigDirectory(environment);
  if (!directory) return base::fail(directory.error());
  return base::join_path({*directory, kFileName});
}

base::Result<Settings> LoadSettings(const base::Environment& environment) {
  Settings settings = DefaultSettings();
  const auto path = ConfigPath(environment);
  if (!path) return base::fail(path.error());
  const auto text = base::read_file(*path);
  if (!text) {
    if (missing(*path)) return settings;
    return base::fail(text.error());
  }
  if (auto decoded = base::read_json(*text, kSettingsRecord, settings); !decoded) {
    return base::fail(base::Error::wrap("read desktop configuration", decoded.error()));
  }
  settings.normalize();
  return settings;
}

base::Status SaveSettings(const base::Environment& environment, Settings settings) {
  settings.normalize();
  if (auto valid = settings.Validate(); !valid) return valid;
  const auto directory = ConfigDirectory(environment);
  if (!directory) return base::fail(directory.error());
  if (auto made = base::make_dirs(*directory, kDirectoryMode); !made) return made;
  const std::string path = base::join_path({*directory, kFileName});
  return replaceFile(path, path + std::string(kTemporarySuffix), encodeSettings(settings));
}

}  // namespace quorel::desktop
