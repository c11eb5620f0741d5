// Owns the CLIPBOARD selection of the X display named by DISPLAY and serves the targets given, as
// an application with several forms of one item does (a password manager offering its mark
// beside the text). Prints "owned" on standard output once it owns the selection, then serves
// until another client takes it (exit status 0) or it is killed.
//   x11_selection_owner_linux TARGET=FILE... [--then-after TARGET TARGET=FILE...]
// Each TARGET is served with the bytes of FILE; TARGETS lists them all, with TIMESTAMP, which
// tells when the selection was taken. With --then-after, the first request for the named target
// is answered from the first item, and then the application copies the second item: it takes
// the selection again and serves only that item's targets, with a later TIMESTAMP.
// Data goes in one property (no INCR), so keep it small.
// Exit status 1 when the display or the selection cannot be had; 2 for a bad command line.
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Offer {
  xcb_atom_t atom;
  std::string data;
};

[[noreturn]] void Die(int status, std::string_view message) {
  std::fprintf(stderr, "x11_selection_owner_linux: %.*s\n", static_cast<int>(message.size()), message.data());
  std::exit(status);
}

xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
  const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  if (!reply) Die(1, "cannot intern " + std::string(name));
  return reply->atom;
}

struct Atoms {
  xcb_atom_t clipboard;
  xcb_atom_t targets;
  xcb_atom_t timestamp;
};

// Answers one request: the property is set on the requestor's window and it is told, or told that
// the target is not served. `taken` stands for the server time at which the selection was taken:
// each taking has a later one.
void Serve(xcb_connection_t* connection, const xcb_selection_request_event_t& request, const Atoms& atoms,
           const std::vector<Offer>& offers, std::uint32_t taken) {
  // Clients of old conventions name no property: the target is used instead.
  xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
  if (request.target == atoms.targets) {
    std::vector<xcb_atom_t> listed{atoms.targets, atoms.timestamp};
    for (const Offer& offer : offers) listed.push_back(offer.atom);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(listed.size()), listed.data());
  } else if (request.target == atoms.timestamp) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32,
                        1, &taken);
  } else {
    const Offer* found = nullptr;
    for (const Offer& offer : offers) {
      if (offer.atom == request.target) found = &offer;
    }
    if (found != nullptr) {
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, found->atom, 8,
                          static_cast<std::uint32_t>(found->data.size()), found->data.data());
    } else {
      property = XCB_NONE;
    }
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
  xcb_flush(connection);
}

std::vector<Offer> ReadOffers(xcb_connection_t* connection, char** args, char** end) {
  std::vector<Offer> offers;
  for (; args != end; ++args) {
    const std::string_view arg = *args;
    const auto equals = arg.find('=');
    if (equals == std::string_view::npos || equals == 0) Die(2, "not TARGET=FILE: " + std::string(arg));
    std::ifstream file{std::string(arg.substr(equals + 1)), std::ios::binary};
    if (!file) Die(2, "cannot read " + std::string(arg.substr(equals + 1)));
    offers.push_back({Atom(connection, arg.substr(0, equals)),
                      std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())});
  }
  return offers;
}

void TakeSelection(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t clipboard) {
  xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr),
      &std::free);
  if (!owner || owner->owner != window) Die(1, "the selection was not given");
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kUsage =
      "usage: x11_selection_owner_linux TARGET=FILE... [--then-after TARGET TARGET=FILE...]";
  if (argc < 2) Die(2, kUsage);
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection) != 0) Die(1, "cannot connect to the display");

  char** const end = argv + argc;
  char** const then = std::find(argv + 1, end, std::string_view("--then-after"));
  std::vector<Offer> offers = ReadOffers(connection, argv + 1, then);
  std::vector<Offer> next;
  xcb_atom_t switch_after = XCB_NONE;
  if (then != end) {
    if (end - then < 3) Die(2, kUsage);
    switch_after = Atom(connection, then[1]);
    next = ReadOffers(connection, then + 2, end);
  }
  const Atoms atoms{.clipboard = Atom(connection, "CLIPBOARD"),
                    .targets = Atom(connection, "TARGETS"),
                    .timestamp = Atom(connection, "TIMESTAMP")};

  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && screens.rem > 1; ++i) xcb_screen_next(&screens);
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  TakeSelection(connection, window, atoms.clipboard);
  std::uint32_t taken = 1;
  std::printf("owned\n");
  std::fflush(stdout);

  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned_event(event, &std::free);
    switch (event->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST: {
        const auto& request = *reinterpret_cast<const xcb_selection_request_event_t*>(event);
        Serve(connection, request, atoms, offers, taken);
        if (switch_after != XCB_NONE && request.target == switch_after) {
          switch_after = XCB_NONE;
          offers = std::move(next);
          TakeSelection(connection, window, atoms.clipboard);
          ++taken;
        }
        break;
      }
      case XCB_SELECTION_CLEAR:
        xcb_disconnect(connection);
        return 0;
      default:
        break;
    }
  }
  xcb_disconnect(connection);
  return 1;
}
