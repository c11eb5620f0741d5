#include <dbus/dbus.h>

#include <memory>

#include "base/core/await_readable.h"
#include "base/net/network_change_sources_linux.h"

namespace quorel::base {
namespace {

constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
// Only the owner of logind's name may send it: the bus daemon routes by this rule, and
// nothing else on the bus can make the agent reconnect.
constexpr const char* kSleepRule =
    "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
    "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";

// Owns a private bus connection: closed, then released (dbus_connection_close, _unref).
struct ConnectionCloser {
  void operator()(DBusConnection* connection) const noexcept {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using BusConnection = std::unique_ptr<DBusConnection, ConnectionCloser>;

// Owns a message reference (dbus_message_unref).
struct MessageReleaser {
  void operator()(DBusMessage* message) const noexcept { dbus_message_unref(message); }
};
using BusMessage = std::unique_ptr<DBusMessage, MessageReleaser>;

BusConnection ConnectToSystemBus() {
  DBusError error;
  dbus_error_init(&error);
  BusConnection connection(dbus_bus_get_private(DBUS_BUS_SYSTEM, &error));
  if (!connection) {
    dbus_error_free(&error);
    return nullptr;
  }
  // By default libdbus ends the whole process when the system bus goes away.
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  dbus_bus_add_match(connection.get(), kSleepRule, &error);
  const bool matched = !dbus_error_is_set(&error);
  dbus_error_free(&error);
  return matched ? std::move(connection) : nullptr;
}

// PrepareForSleep(false): the computer has just woken up.
bool IsWakeUp(DBusMessage* message) {
  if (!dbus_message_is_signal(message, kManagerInterface, "PrepareForSleep")) return false;
  dbus_bool_t going_to_sleep = TRUE;
  DBusError error;
  dbus_error_init(&error);
  const bool read =
      dbus_message_get_args(message, &error, DBUS_TYPE_BOOLEAN, &going_to_sleep, DBUS_TYPE_INVALID);
  dbus_error_free(&error);
  return read && !going_to_sleep;
}

}  // namespace

void WatchLogindWakeUps(const Context& ctx, const NetworkChangeCallback& callback) {
  const BusConnection connection = ConnectToSystemBus();
  if (!connection) return;
  int fd = -1;
  if (!dbus_connection_get_unix_fd(connection.get(), &fd)) return;
  for (;;) {
    // Reads what has arrived (without blocking) and takes every whole message out.
    if (!dbus_connection_read_write(connection.get(), 0)) return;  // the bus has gone
    while (BusMessage message{dbus_connection_pop_message(connection.get())}) {
      if (IsWakeUp(message.get())) callback(kWokeUp);
    }
    if (AwaitReadable(ctx, fd, TimePoint::max()) != Readiness::kReadable) return;
  }
}

}  // namespace quorel::base
