/*
 * Runs a private dbus-daemon and speaks to it over one libdbus connection that holds logind's
 * name. The constructor writes the configuration, starts the daemon, waits for its socket, then
 * connects and claims the name; Peers() and PrepareForSleep() use that same connection. Teardown
 * goes the other way, connection first and daemon second.
 */
#include "support/stand_in_logind_linux.h"

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace quorel::testing {
namespace {

// Anyone on this bus may own any name and send anything: it exists for one test.
constexpr std::string_view kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";

// Replaces the first "{socket}" (8 characters) only; a text without it makes replace() throw
// std::out_of_range.
std::string Filled(std::string_view text, std::string_view socket) {
  std::string filled(text);
  filled.replace(filled.find("{socket}"), 8, socket);
  return filled;
}

}  // namespace

struct StandInLogind::Connection {
  DBusConnection* bus = nullptr;
  // A private connection must be closed before its last reference is dropped. It is null when the
  // constructor threw before or while opening it.
  ~Connection() {
    if (bus == nullptr) return;
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }
};

StandInLogind::StandInLogind() : connection_(std::make_unique<Connection>()) {
  const std::string socket = dir_.File("system_bus_socket");
  address_ = "unix:path=" + socket;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the daemon reads it.
  std::ofstream(dir_.File("bus.conf")) << Filled(kBusConfig, socket);
  ChildProcess::Options options;
  options.argv = {"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + dir_.File("bus.conf")};
  options.log_path = dir_.File("bus.log");
  daemon_ = ChildProcess(options);
  struct stat info {};
  // A daemon that exits early ends the wait at once; the second Running() check tells that case
  // from a socket that appeared.
  if (!WaitUntil([&] { return ::stat(socket.c_str(), &info) == 0 || !daemon_.Running(); }) ||
      !daemon_.Running())
    throw std::runtime_error("the stand-in system bus did not start");

  DBusError error;
  dbus_error_init(&error);
  connection_->bus = dbus_connection_open_private(address_.c_str(), &error);
  // A connection opened by address has to register with the bus before it can request a name. Each
  // step runs only if the one before succeeded, so `error` is set at most once.
  const bool registered = connection_->bus != nullptr && dbus_bus_register(connection_->bus, &error);
  const bool owned = registered && dbus_bus_request_name(connection_->bus, "org.freedesktop.login1",
                                                         DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                                         &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
  // The message belongs to `error`, so it is copied before the free. It stays empty when the name
  // was refused without an error.
  const std::string why = dbus_error_is_set(&error) ? error.message : "";
  dbus_error_free(&error);
  if (!owned) throw std::runtime_error("the stand-in logind could not take its name: " + why);
  // Keeps libdbus from ending the test program when it handles the loss of the bus.
  dbus_connection_set_exit_on_disconnect(connection_->bus, FALSE);
}

StandInLogind::~StandInLogind() {
  connection_.reset();
  daemon_.Signal(SIGTERM);
  static_cast<void>(daemon_.WaitExit(std::chrono::seconds(5)));
}

std::string StandInLogind::Environment() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }

int StandInLogind::Peers() const {
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "ListNames");
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_->bus, call, 5000, &error);
  dbus_message_unref(call);
  dbus_error_free(&error);
  // A failed or timed-out call (5 seconds) counts as no peers, so a caller that polls simply tries
  // again.
  if (reply == nullptr) return 0;
  char** names = nullptr;
  int count = 0;
  dbus_error_init(&error);
  if (dbus_message_get_args(reply, &error, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count,
                            DBUS_TYPE_INVALID)) {
    int unique = 0;
    // Each connection has one unique name starting with ':', while well-known names do not. With
    // org.freedesktop.DBus, org.freedesktop.login1, :1.0, :1.1 and :1.2 on the bus, `unique` is 3
    // and the result 2.
    for (int i = 0; i < count; ++i) unique += names[i][0] == ':' ? 1 : 0;
    dbus_free_string_array(names);
    count = unique - 1;  // less our own connection
  } else {
    count = 0;
  }
  dbus_error_free(&error);
  dbus_message_unref(reply);
  return count;
}

void StandInLogind::PrepareForSleep(bool going_to_sleep) const {
  DBusMessage* signal =
      dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
  // libdbus reads a dbus_bool_t through the pointer, which is wider than a C++ bool.
  dbus_bool_t value = going_to_sleep ? TRUE : FALSE;
  dbus_message_append_args(signal, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
  dbus_connection_send(connection_->bus, signal, nullptr);
  // No main loop serves this connection, so the flush is what gets the signal written before
  // returning.
  dbus_connection_flush(connection_->bus);
  dbus_message_unref(signal);
}

}  // namespace quorel::testing
