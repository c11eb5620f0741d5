#include "sync_server/dashboard.h"

#include <fmt/format.h>

#include <ctime>

#include "base/formats/html_escape.h"
#include "base/formats/text_forms.h"

namespace quorel::tools {
namespace {

constexpr std::string_view kHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"refresh\" content=\"5\">\n<title>Quorel sync server</title>\n"
    "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
    "th,td{border:1px solid #bbb;padding:.3em .7em;text-align:left}</style>\n"
    "</head>\n<body>\n<h1>Quorel sync server</h1>\n";
constexpr std::string_view kTail = "</body>\n</html>\n";

// "2006-01-02 15:04:05" in local time.
std::string local_time(WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string ago(WallTime then, WallTime now) {
  const auto elapsed =
      std::chrono::floor<std::chrono::seconds>(std::max(now - then, WallTime::duration::zero()));
  return base::format_duration(elapsed) + " ago";
}

std::string device_name(const DashboardView& view, std::string_view id) {
  for (const DeviceView& device : view.devices) {
    if (device.id == id) return device.name;
  }
  return std::string(id);
}

void append_item(std::string& page, const DashboardView& view) {
  page += "<h2>Shared item</h2>\n";
  const SharedItem* item = view.current.get();
  if (item == nullptr) {
    page += "<p>None yet.</p>\n";
    return;
  }
  page += "<table>\n<tr><th>Version</th><th>Kind</th><th>Size</th><th>From</th><th>Received</th></tr>\n";
  page +=
      fmt::format("<tr><td>{}</td><td>{}</td><td>{} bytes</td><td>{}</td><td>{} ({})</td></tr>\n</table>\n",
                  item->version, base::html_escape(item->kind), item->size,
                  base::html_escape(device_name(view, item->device_id)), local_time(item->received.wall),
                  ago(item->received.wall, view.now));
}

std::string sync_state(const DeviceView& device) {
  if (!device.enabled) return "off";
  std::string state = device.selected ? "on, selected" : "on";
  if (device.waiting) state += ", polling";
  return state;
}

void append_devices(std::string& page, const DashboardView& view) {
  page += "<h2>Devices</h2>\n";
  page += fmt::format(
      "<p>{} devices, {} polls waiting. State is kept in memory and lost when the server stops.</p>\n",
      view.devices.size(), view.waiting);
  if (view.devices.empty()) return;
  page +=
      "<table>\n<tr><th>Name</th><th>ID</th><th>Platform</th><th>Priority</th><th>Last contact</th>"
      "<th>Acknowledged version</th><th>Sync</th></tr>\n";
  for (const DeviceView& device : view.devices) {
    page += fmt::format(
        "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{} ({})</td><td>{}</td><td>{}</td></tr>\n",
        base::html_escape(device.name), base::html_escape(device.id), base::html_escape(device.platform),
        device.priority, local_time(device.last_contact), ago(device.last_contact, view.now),
        device.acknowledged == 0 ? std::string("none") : std::to_string(device.acknowledged),
        sync_state(device));
  }
  page += "</table>\n";
}

}  // namespace

std::string render_dashboard(const DashboardView& view) {
  std::string page(kHead);
  append_item(page, view);
  append_devices(page, view);
  page += kTail;
  return page;
}

}  // namespace quorel::tools
