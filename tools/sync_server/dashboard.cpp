#include "sync_server/dashboard.h"

#include <fmt/format.h>

#include <ctime>

#include "base/core/time.h"
#include "base/formats/html_escape.h"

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
std::string LocalTime(WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string Ago(WallTime then, WallTime now) {
  const auto elapsed =
      std::chrono::floor<std::chrono::seconds>(std::max(now - then, WallTime::duration::zero()));
  return base::FormatDuration(elapsed) + " ago";
}

void AppendItem(std::string& page, const DashboardView& view) {
  page += "<h2>Shared item</h2>\n";
  const SharedItem* item = view.current.get();
  if (item == nullptr) {
    page += "<p>None yet.</p>\n";
    return;
  }
  page += "<table>\n<tr><th>Version</th><th>Kind</th><th>Size</th><th>From</th><th>Received</th></tr>\n";
  page +=
      fmt::format("<tr><td>{}</td><td>{}</td><td>{} bytes</td><td>{}</td><td>{} ({})</td></tr>\n</table>\n",
                  item->version, base::HtmlEscape(item->kind), item->size,
                  base::HtmlEscape(view.sender_name.value_or(item->device_id)),
                  LocalTime(item->received.wall), Ago(item->received.wall, view.now));
}

std::string SyncState(const DeviceView& device) {
  if (!device.enabled) return "off";
  std::string state = device.selected ? "on, selected" : "on";
  if (device.waiting) state += ", polling";
  return state;
}

// Where this page's devices stand in the whole list, with links to its neighbours.
void AppendPageLinks(std::string& page, const DashboardView& view) {
  if (view.device_count <= view.per_page && view.page == 1) return;
  const std::size_t first = (view.page - 1) * view.per_page;
  if (view.devices.empty()) {
    page += fmt::format("<p>No devices on page {}.", view.page);
  } else {
    page +=
        fmt::format("<p>Devices {} to {} of {}.", first + 1, first + view.devices.size(), view.device_count);
  }
  if (view.page > 1) page += fmt::format(" <a href=\"?page={}\">Previous</a>", view.page - 1);
  if (!view.devices.empty() && first + view.devices.size() < view.device_count) {
    page += fmt::format(" <a href=\"?page={}\">Next</a>", view.page + 1);
  }
  page += "</p>\n";
}

void AppendDevices(std::string& page, const DashboardView& view) {
  page += "<h2>Devices</h2>\n";
  page += fmt::format(
      "<p>{} devices, {} polls waiting. State is kept in memory and lost when the server stops.</p>\n",
      view.device_count, view.waiting);
  AppendPageLinks(page, view);
  if (view.devices.empty()) return;
  page +=
      "<table>\n<tr><th>Name</th><th>ID</th><th>Platform</th><th>Priority</th><th>Last contact</th>"
      "<th>Acknowledged version</th><th>Sync</th></tr>\n";
  for (const DeviceView& device : view.devices) {
    page += fmt::format(
        "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{} ({})</td><td>{}</td><td>{}</td></tr>\n",
        base::HtmlEscape(device.name), base::HtmlEscape(device.id), base::HtmlEscape(device.platform),
        device.priority, LocalTime(device.last_contact), Ago(device.last_contact, view.now),
        device.acknowledged == 0 ? std::string("none") : std::to_string(device.acknowledged),
        SyncState(device));
  }
  page += "</table>\n";
}

}  // namespace

std::string RenderDashboard(const DashboardView& view) {
  std::string page(kHead);
  AppendItem(page, view);
  AppendDevices(page, view);
  page += kTail;
  return page;
}

}  // namespace quorel::tools
