// The desktop client's settings record and its file, config.json in the quorel directory of the
// user's configuration directory. The file is pretty-printed JSON with mode 0600 (it holds the
// access token), replaced whole through a temporary file and a rename.
//
// Threading: Settings is a plain value; every function may be called from any thread. Saves
// are serialised inside SaveSettings, so overlapping saves never mix their files.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/sync_direction.h"
#include "base/core/context.h"
#include "base/core/environment.h"
#include "base/core/error.h"

namespace quorel::desktop {

// The hosted sync service used until the user configures another server.
inline constexpr std::string_view kDefaultServer = "https://sync.quorel.app";
inline constexpr std::int64_t kDefaultPriority = 50;

// Validation messages, shown to the user as they are.
inline constexpr std::string_view kServerRequiredMessage = "服务器地址不能为空";
inline constexpr std::string_view kServerMalformedMessage = "服务器地址格式不正确";
inline constexpr std::string_view kServerInsecureMessage = "服务器地址必须使用 HTTPS（本机开发地址除外）";
inline constexpr std::string_view kTokenRequiredMessage = "访问令牌不能为空";
inline constexpr std::string_view kNameRequiredMessage = "设备名称不能为空";
inline constexpr std::string_view kPriorityRangeMessage = "优先级必须在 -10000 到 10000 之间";
inline constexpr std::string_view kPollIntervalRangeMessage = "剪贴板检查间隔必须在 0.25 到 60 秒之间";

// A value-initialised Settings is the empty record (no server, priority 0, no interval).
struct Settings {
  std::string server;     // base URL of the sync server
  std::string token;      // access token; never logged
  std::string name;       // device name reported with every sync
  std::string device_id;  // empty: the agent supplies the stored identifier
  std::int64_t priority = 0;
  base::Duration poll_interval{};
  bool autostart = false;
  bool paused = false;  // no agent run while set
  agent::SyncDirection direction = agent::SyncDirection::kBoth;
  // Seals the items end to end when not empty; kept as typed (spaces are part of it), never
  // logged. The file holds it only when it is set.
  std::string passphrase;

  // None for a usable record, else an error whose message is exactly one of the seven
  // messages above, the first failing test in their order.
  [[nodiscard]] base::Status Validate() const;
  [[nodiscard]] bool Ready() const { return Validate().has_value(); }

  // Trims white space from the texts, and from Server every trailing "/" and the white space
  // that bares, and turns a zero poll_interval into the default. Priority and Autostart never
  // change. A second call changes nothing.
  void Normalize();

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The built-in server, this computer's host name (empty when unknown), priority 50, a poll
// interval of 2 s and autostart on; token, device identifier and passphrase
// empty; not paused, both ways.
[[nodiscard]] Settings DefaultSettings();

// The quorel directory of the user's configuration directory, which `environment` names; an
// error "resolve config directory: <cause>" when there is none. The functions below find the
// file through it too.
[[nodiscard]] base::Result<std::string> ConfigDirectory(const base::Environment& environment);
// ConfigDirectory() joined with config.json.
[[nodiscard]] base::Result<std::string> ConfigPath(const base::Environment& environment);

// The normalised settings of the file, or DefaultSettings() as built when there is no file.
// Errors: those of ConfigPath(), the file's read error, and a decoding error wrapped as
// "read desktop configuration: <cause>". The record is not validated.
[[nodiscard]] base::Result<Settings> LoadSettings(const base::Environment& environment);

// The file holds the seven members server, token, name, deviceId, priority, pollInterval and
// autostart, always, then "paused": true only when paused and "direction": "send" or "receive"
// only when not both ways, so that a client that never used them writes the file it always
// did. Reading takes "both" too; any other direction is a decoding error.
//
// Normalises and validates a copy of `settings` (returning the validation error), creates the
// directory with mode 0700 if needed, and replaces the file with the record through
// config.json.tmp and a rename, leaving it with mode 0600. On a failed write or rename the
// previous file stays as it was and no temporary file is left. Errors other than validation
// are the system's own, unwrapped.
[[nodiscard]] base::Status SaveSettings(const base::Environment& environment, Settings settings);

}  // namespace quorel::desktop
