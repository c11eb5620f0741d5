/*
 * Holds the shared item and the table of devices, and works out from them what each device is
 * told. Contact creates or refreshes an entry, AddUpload replaces the item, and the answers and
 * the device list take selection from the same TopPriority scan. Contact has to come before a poll
 * is counted, since AddWaiting ignores an unknown device. Time rules compare steady clocks, so
 * setting the wall clock does not disturb them; wall time feeds versions and the list. Stale
 * entries may linger in the table until Contact removes them, so the listing methods filter them
 * out themselves.
 */
#include "sync_server/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "protocol/content.h"

namespace quorel::tools {

Moment Moment::Now() { return {base::Clock::now(), std::chrono::system_clock::now()}; }

SyncStore::SyncStore(StoreSettings settings) : settings_(std::move(settings)) {}

base::Result<ContactChanges> SyncStore::Contact(const Hello& hello, const Moment& now) {
  // A device back after being forgotten starts afresh.
  if (const auto known = devices_.find(hello.id); known != devices_.end() && Stale(known->second, now)) {
    // Without this, try_emplace below would find the old entry, and its acknowledged version would
    // survive.
    devices_.erase(known);
  }
  // Only a newcomer needs room, so a known device is accepted even when the table is full, and the
  // sweep over all entries is left out for it.
  if (!devices_.contains(hello.id)) {
    ForgetStale(now);
    if (devices_.size() >= settings_.max_devices) {
      return base::Fail(fmt::format("too many devices: this server keeps at most {}", settings_.max_devices));
    }
  }
  ContactChanges changes;
  auto [it, joined] = devices_.try_emplace(hello.id);
  Device& device = it->second;
  changes.joined = joined;
  // Compared before the fields are overwritten below; afterwards no difference would be left to
  // see.
  changes.renamed = !joined && (device.name != hello.name || device.priority != hello.priority);
  device.name = hello.name;
  device.platform = hello.platform;
  device.priority = hello.priority;
  device.last_contact = now;
  // Any different value is taken, a lower one too. When none is given, the earlier one stays.
  if (hello.acknowledged && *hello.acknowledged != device.acknowledged) {
    device.acknowledged = *hello.acknowledged;
    changes.acknowledged = device.acknowledged;
  }
  return changes;
}

UploadResult SyncStore::AddUpload(std::string_view device_id, std::int64_t priority, Upload item,
                                  const Moment& now) {
  if (!Enabled(device_id)) return {UploadVerdict::kDisabled, current_};
  // With no item held yet, even a start-up snapshot goes on and becomes the first item.
  if (current_ && !item.changed) return {UploadVerdict::kKeptSnapshot, current_};
  if (Outranked(device_id, priority, now)) return {UploadVerdict::kKeptOutranked, current_};
  auto shared = std::make_shared<SharedItem>();
  shared->version = NextVersion(now);
  shared->kind = std::move(item.kind);
  shared->size = item.size;
  shared->item_json = std::move(item.item_json);
  shared->device_id = std::string(device_id);
  shared->priority = priority;
  shared->received = now;
  // Replaces the pointer, not the item: answers that still hold the previous one keep it alive.
  // NextVersion has to run before this, as it reads the last version from `current_`.
  current_ = std::move(shared);
  return {UploadVerdict::kAccepted, current_};
}

Answer SyncStore::AnswerFor(const Asking& asking, const Moment& now) const {
  return AnswerWith(asking, TopPriority(now));
}

std::vector<Answer> SyncStore::AnswerAll(std::span<const Asking> askings, const Moment& now) const {
  // One scan of the devices serves every asking, and all of them are judged against the same
  // priority.
  const auto top = TopPriority(now);
  std::vector<Answer> answers;
  answers.reserve(askings.size());
  for (const Asking& asking : askings) answers.push_back(AnswerWith(asking, top));
  return answers;
}

void SyncStore::AddWaiting(std::string_view device_id, int delta) {
  // A count above zero keeps the entry from going stale, so each +1 needs its -1 or the device is
  // never forgotten.
  if (auto it = devices_.find(device_id); it != devices_.end()) it->second.waiting += delta;
}

std::vector<DeviceView> SyncStore::Devices(const Moment& now, std::size_t offset, std::size_t limit) const {
  // Only the requested slice is copied out: the list may be long.
  using Entry = std::pair<const std::string, Device>;
  std::vector<const Entry*> listed;
  listed.reserve(devices_.size());
  // `Entry` must match the map's element type exactly, const key included; otherwise the loop
  // would bind to converted copies and the stored pointers would dangle.
  for (const Entry& entry : devices_) {
    if (!Stale(entry.second, now)) listed.push_back(&entry);
  }
  const auto first = std::min(offset, listed.size());
  // Clamped by subtraction, because offset + limit could overflow with the default limit. With 8
  // listed, offset 5 and limit 10 give positions 5 to 7; offset 20 gives none.
  const auto last = first + std::min(limit, listed.size() - first);
  const auto order = [](const Entry* a, const Entry* b) {
    if (a->second.priority != b->second.priority) return a->second.priority > b->second.priority;
    return std::tie(a->second.name, a->first) < std::tie(b->second.name, b->first);
  };
  // Everything before `last` is sorted, not just the slice, since what belongs at `first` depends
  // on all that precedes it.
  std::partial_sort(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(last), listed.end(), order);
  const auto top = TopPriority(now);
  std::vector<DeviceView> views;
  views.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    const auto& [id, device] = *listed[i];
    const bool on = Enabled(id);
    views.push_back(DeviceView{.id = id,
                               .name = device.name,
                               .platform = device.platform,
                               .priority = device.priority,
                               .last_contact = device.last_contact.wall,
                               .acknowledged = device.acknowledged,
                               .enabled = on,
                               .selected = on && (!top || device.priority >= *top),
                               .waiting = device.waiting > 0});
  }
  return views;
}

std::size_t SyncStore::DeviceCount(const Moment& now) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(devices_, [&](const auto& entry) { return !Stale(entry.second, now); }));
}

std::optional<std::string> SyncStore::NameOf(std::string_view device_id, const Moment& now) const {
  const auto it = devices_.find(device_id);
  if (it == devices_.end() || Stale(it->second, now)) return std::nullopt;
  return it->second.name;
}

bool SyncStore::Enabled(std::string_view device_id) const { return !settings_.disabled.contains(device_id); }

bool SyncStore::Stale(const Device& device, const Moment& now) const {
  return device.waiting == 0 && now.steady - device.last_contact.steady > settings_.forget_after;
}

void SyncStore::ForgetStale(const Moment& now) {
  std::erase_if(devices_, [&](const auto& entry) { return Stale(entry.second, now); });
}

bool SyncStore::Outranked(std::string_view device_id, std::int64_t priority, const Moment& now) const {
  // The window's end is exclusive. With 2 seconds and an item of priority 5, another device's
  // upload at priority 3 is refused after 1.5 seconds and accepted after 2. A device never blocks
  // itself.
  return current_ && current_->device_id != device_id && current_->priority > priority &&
         now.steady - current_->received.steady < settings_.priority_window;
}

std::optional<std::int64_t> SyncStore::TopPriority(const Moment& now) const {
  std::optional<std::int64_t> top;
  for (const auto& [id, device] : devices_) {
    const bool seen =
        device.waiting > 0 || now.steady - device.last_contact.steady <= settings_.recent_window;
    if (seen && Enabled(id) && (!top || device.priority > *top)) top = device.priority;
  }
  return top;
}

Answer SyncStore::AnswerWith(const Asking& asking, std::optional<std::int64_t> top) const {
  if (!Enabled(asking.device_id)) return {};
  const auto device = devices_.find(asking.device_id);
  Answer answer;
  answer.enabled = true;
  if (device == devices_.end()) {
    // An unknown device has no priority to compare, so it is selected only when no enabled device
    // counts as seen.
    answer.selected = !top;
  } else {
    answer.selected = !top || device->second.priority >= *top;
  }
  const std::int64_t acknowledged = device == devices_.end() ? 0 : device->second.acknowledged;
  // Tests for a different version, not a newer one, so a device whose acknowledged version is
  // above the current one still gets the item.
  if (current_ && current_->device_id != asking.device_id && current_->version != acknowledged &&
      (asking.supports_binary || current_->kind == protocol::KindName(protocol::ContentKind::kText))) {
    answer.pending = current_;
  }
  return answer;
}

std::int64_t SyncStore::NextVersion(const Moment& now) const {
  const auto wall_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.wall.time_since_epoch()).count();
  const std::int64_t last = current_ ? current_->version : 0;
  // With last version 1000, a clock at 1500 gives 1500 and a clock set back to 900 gives 1001. The
  // result is at least 1, which leaves 0 free to mean nothing acknowledged.
  return std::max<std::int64_t>(last + 1, wall_ms);
}

}  // namespace quorel::tools
