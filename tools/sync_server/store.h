// The sync server's state and the rules that decide what each device is told: the shared
// clipboard item with a version that only grows, and per device its name, priority, last
// contact and acknowledged version. Nothing is written to disk; a restart starts empty.
//
// Rules:
// - An upload becomes the shared item with the next version, unless
//   - the device is switched off (it neither sends nor receives),
//   - it is a start-up snapshot (not a change the device saw) while an item is already held,
//     which must not overwrite newer shared content, or
//   - another device of higher priority uploaded the shared item less than `priority_window`
//     ago ("higher wins"; equal priorities: the later upload wins).
// - A device has an item pending when the shared item came from another device and is not
//   the version the device acknowledged. An acknowledged version that the item does not have
//   (older, or from before a restart) counts as not having it.
// - A device is selected when it is on and no other device that is on and seen recently (a
//   request within `recent_window`, or a poll waiting now) has a higher priority.
// - A device not seen for `forget_after` (and with no poll waiting) is forgotten: it leaves the
//   list and its acknowledged version is dropped. At most `max_devices` are known at once; a
//   new device beyond that is refused until others are forgotten.
// Versions follow the wall clock in milliseconds where it is ahead of the last version, so that
// after a restart they stay above what devices acknowledged before it.
//
// Threading: not thread-safe; the owner serialises calls. Every call takes the moment it
// happens at, so that the time rules can be exercised without waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"

namespace quorel::tools {

using WallTime = std::chrono::system_clock::time_point;

// When something happens: the steady clock for the rules, the wall clock for versions and the
// dashboard.
struct Moment {
  base::TimePoint steady;
  WallTime wall;

  [[nodiscard]] static Moment Now();
};

struct StoreSettings {
  base::Duration priority_window = std::chrono::seconds(2);
  base::Duration recent_window = std::chrono::seconds(60);
  base::Duration forget_after = std::chrono::hours(24 * 30);
  std::size_t max_devices = 1000;
  std::set<std::string, std::less<>> disabled;  // device identifiers that are switched off
};

// The shared clipboard item. Immutable once made, so answers being written can share it.
struct SharedItem {
  std::int64_t version = 0;
  std::string kind;
  std::size_t size = 0;       // bytes of its text or data
  std::string item_json;      // the item as it travels in answers
  std::string device_id;      // who sent it
  std::int64_t priority = 0;  // the sender's priority at that moment
  Moment received;
};

// An uploaded item before it has a version.
struct Upload {
  std::string kind;
  std::size_t size = 0;
  std::string item_json;
  bool changed = false;  // false: the device's start-up snapshot
};

// What a device says about itself in every request.
struct Hello {
  std::string id;
  std::string name;
  std::string platform;
  std::int64_t priority = 0;
  std::optional<std::int64_t> acknowledged;
};

// What a contact changed, for the log.
struct ContactChanges {
  bool joined = false;                       // the first contact of this device
  bool renamed = false;                      // its name or priority changed
  std::optional<std::int64_t> acknowledged;  // it acknowledged a version it had not before
};

enum class UploadVerdict { kAccepted, kDisabled, kKeptSnapshot, kKeptOutranked };

struct UploadResult {
  UploadVerdict verdict = UploadVerdict::kAccepted;
  std::shared_ptr<const SharedItem> current;  // the shared item afterwards
};

struct Asking {
  std::string_view device_id;
  bool supports_binary = true;  // false: only text items are handed out
};

struct Answer {
  bool enabled = false;
  bool selected = false;
  std::shared_ptr<const SharedItem> pending;  // null: nothing for this device
};

struct DeviceView {
  std::string id;
  std::string name;
  std::string platform;
  std::int64_t priority = 0;
  WallTime last_contact;
  std::int64_t acknowledged = 0;  // 0: nothing acknowledged yet
  bool enabled = false;
  bool selected = false;
  bool waiting = false;  // a poll of it is being held
};

class SyncStore {
 public:
  explicit SyncStore(StoreSettings settings);

  // Records a request of the device: name, platform, priority, last contact and, when given,
  // its acknowledged version. Error, and nothing recorded, when the device is new and
  // `max_devices` others are known: "too many devices: this server keeps at most N".
  base::Result<ContactChanges> Contact(const Hello& hello, const Moment& now);
  // Offers an item from a device that has made contact. See the rules above.
  UploadResult AddUpload(std::string_view device_id, std::int64_t priority, Upload item, const Moment& now);

  [[nodiscard]] Answer AnswerFor(const Asking& asking, const Moment& now) const;
  // The answers for many devices at once, in the order asked.
  [[nodiscard]] std::vector<Answer> AnswerAll(std::span<const Asking> askings, const Moment& now) const;

  // Counts polls of a device that are being held (delta +1 or -1); they keep it seen.
  void AddWaiting(std::string_view device_id, int delta);

  // The known devices, highest priority first, then by name and identifier: at most `limit`
  // of them from position `offset` on.
  [[nodiscard]] std::vector<DeviceView> Devices(const Moment& now, std::size_t offset = 0,
                                                std::size_t limit = SIZE_MAX) const;
  // How many devices Devices() can list.
  [[nodiscard]] std::size_t DeviceCount(const Moment& now) const;
  // The name a known device gave; nullopt for any other identifier.
  [[nodiscard]] std::optional<std::string> NameOf(std::string_view device_id, const Moment& now) const;
  [[nodiscard]] std::shared_ptr<const SharedItem> Current() const { return current_; }

 private:
  struct Device {
    std::string name;
    std::string platform;
    std::int64_t priority = 0;
    Moment last_contact;
    std::int64_t acknowledged = 0;
    int waiting = 0;
  };

  [[nodiscard]] bool Enabled(std::string_view device_id) const;
  // Not seen for `forget_after` and no poll waiting; such a device is as good as gone.
  [[nodiscard]] bool Stale(const Device& device, const Moment& now) const;
  void ForgetStale(const Moment& now);
  [[nodiscard]] bool Outranked(std::string_view device_id, std::int64_t priority, const Moment& now) const;
  // The highest priority among devices that are on and seen recently; nullopt when none is.
  [[nodiscard]] std::optional<std::int64_t> TopPriority(const Moment& now) const;
  [[nodiscard]] Answer AnswerWith(const Asking& asking, std::optional<std::int64_t> top) const;
  [[nodiscard]] std::int64_t NextVersion(const Moment& now) const;

  StoreSettings settings_;
  std::map<std::string, Device, std::less<>> devices_;
  std::shared_ptr<const SharedItem> current_;
};

}  // namespace quorel::tools
