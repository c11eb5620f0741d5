// The local configuration site: a small HTTP/1.1 server on 127.0.0.1 (IPv4 only, port
// kLocalPort) with two faces. The configuration page and its form target live under a secret
// path prefix of 48 random hexadecimal characters, so only a browser given the page address can
// read or change the settings. The public "/open" endpoint lets other processes of the user
// find a running client, ask it to open its page and offer a server address to pre-fill.
//
// The site serves its own user: a request from a process of another user gets 403 "forbidden"
// before anything of it is read. A peer whose user the system cannot show (macOS: another
// user's, or a browser whose connections have no visible socket, such as Safari's) is served
// the page and its form only under the secret path, which only the user's own processes were
// given; "/open", which hands out that path, refuses it. Where the system shows every live
// connection (Linux), a peer it cannot find is refused like another user. One log line names
// each refused user, and one the first unknown peer.
//
// The site answers only requests whose Host is this server's own address (127.0.0.1:PORT or
// localhost:PORT): a web page on a name that re-binds to 127.0.0.1 gets 403 and never reaches
// the page. "/open" ignores `server`, `background` and `ping` on requests a browser marks as
// coming from another site (Sec-Fetch-Site cross-site or same-site), so a foreign link or image
// can neither pre-fill the page nor open it; it gets the plain redirect. Every reply carries the
// five security headers.
//
// Ownership: NewLocalUi returns a shared object; the desktop run keeps it for the life of the
// process and closes it at the end. Destroying it cuts what Close left open and waits for the
// request handlers and the page opener to finish.
// Threading: every public member may be called from any thread. Requests run on the server's
// handler threads, concurrently; `mu_` guards only the working settings and is never held
// across the save callback, a browser start or any other blocking call.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "base/core/environment.h"
#include "base/core/error.h"
#include "base/core/joining_thread.h"
#include "base/core/mutex.h"
#include "base/core/stoppable_condition.h"
#include "base/net/http_server.h"
#include "base/net/peer_user.h"
#include "desktop/settings.h"

namespace quorel::desktop {

inline constexpr std::uint16_t kLocalPort = 48418;

// Plain-text error replies of the site (a line feed follows each).
inline constexpr std::string_view kNotFoundMessage = "404 page not found";
inline constexpr std::string_view kMethodNotAllowedMessage = "method not allowed";

// Applies a saved configuration. It receives the normalised and validated record; the text of
// a returned error is shown on the page as it reads. Runs on a request thread, no lock held.
using SaveCallback = std::function<base::Status(Settings next)>;

// Offers a server address to `settings`: the hint is accepted when a copy of the settings with
// it as the server (and a placeholder token, so that a missing token does not hide a good
// address) passes Validate; `settings.Server` then becomes the hint without its trailing
// slashes. Returns whether it was accepted; nothing else changes. `hint` is used as given.
bool AdoptServerHint(Settings& settings, std::string_view hint);

// The user owning the other end of a request's connection; nullopt when it is unknown.
using PeerUserLookup = std::function<base::Result<std::optional<uid_t>>(const base::ServerRequest& request)>;

// The real lookup: the connection's two ends as the server saw them (base::PeerUser).
[[nodiscard]] base::Result<std::optional<uid_t>> ConnectionPeerUser(const base::ServerRequest& request);

// One request as the site's handlers see it: the path decoded, the query as sent.
struct PageRequest {
  const base::ServerRequest& http;
  std::string path;
  std::string_view raw_query;
};

// How a site is set up: the defaults are the product's, tests shrink the waits.
struct LocalUiOptions {
  std::uint16_t port = kLocalPort;  // 0: an ephemeral port
  // A client has this long to send a request's headers; an idle kept-alive connection is
  // closed after 30 s whatever this says.
  base::Duration header_timeout = std::chrono::seconds(3);
  // How long Close() lets requests in progress be answered.
  base::Duration close_grace = std::chrono::seconds(1);
  // The browser opener starts with this environment (see OpenBrowser).
  base::Environment environment = {};
  // Who may use the site, and how a request's user is found; tests put other users here.
  uid_t own_user = ::geteuid();
  PeerUserLookup peer_user = ConnectionPeerUser;
  // Whether a peer of unknown user may be connected at all, and so gets the secret path.
  bool unknown_peers_may_be_own = base::kUnfoundPeersMayBeConnected;
};

class LocalUi;

// Listens on 127.0.0.1 at `options.port`, draws the secret from the system's secure random
// source and serves before it returns. Errors: "start local configuration UI: <listen error>" (a running
// client holds the port), or the random source's error.
[[nodiscard]] base::Result<std::shared_ptr<LocalUi>> NewLocalUi(Settings settings, SaveCallback on_save,
                                                                LocalUiOptions options = {});

class LocalUi {
 public:
  ~LocalUi();
  LocalUi(const LocalUi&) = delete;
  LocalUi& operator=(const LocalUi&) = delete;

  // The page address, "http://127.0.0.1:PORT/SECRET/".
  [[nodiscard]] std::string URL() const;
  // Opens URL() in the default browser; the error is OpenBrowser's.
  [[nodiscard]] base::Status Open() const;
  // Stops serving: no new connections, idle ones closed, requests in progress given at most
  // the close grace. Idempotent.
  void Close();

  [[nodiscard]] std::uint16_t Port() const { return port_.load(); }
  // A copy of the working settings shown on the page.
  [[nodiscard]] Settings WorkingSettings() const;
  // The menu saved `saved` with its autostart or pause switch changed: the page shows both
  // switches as saved and keeps every other field as it was (a refused submission included).
  void AdoptSwitches(const Settings& saved);

 private:
  friend base::Result<std::shared_ptr<LocalUi>> NewLocalUi(Settings, SaveCallback, LocalUiOptions);
  using Handler = std::function<base::ServerResponse(const base::ServerRequest&)>;

  LocalUi(std::string secret, Settings settings, SaveCallback on_save, const LocalUiOptions& options);

  // Sets the five security headers on every reply of `next`.
  static Handler SecurityHeaders(Handler next);
  [[nodiscard]] bool OwnHost(const base::ServerRequest& request) const;
  // What a request's peer may reach.
  enum class PeerAccess {
    kEverything,  // the site's own user
    kSecretPath,  // an unknown user: only what lies under the secret path
    kNothing,     // another user, or none to be found where every live peer shows
  };
  // Logs each refused user, and the first unknown peer, once.
  [[nodiscard]] PeerAccess AccessOf(const base::ServerRequest& request);
  base::ServerResponse Route(const base::ServerRequest& request, PeerAccess access);
  base::ServerResponse HandleOpen(const PageRequest& request);
  // The page and its form target.
  base::ServerResponse HandleConfiguration(const PageRequest& request) const;
  base::ServerResponse HandleSave(const PageRequest& request);
  // 303 to the page with `message` in its `error` parameter.
  [[nodiscard]] base::ServerResponse RedirectError(const PageRequest& request,
                                                   std::string_view message) const;
  // A redirect as browsers expect it: "Location", and a short HTML body for GET.
  [[nodiscard]] static base::ServerResponse Redirect(const PageRequest& request, std::string location,
                                                     int status);
  [[nodiscard]] std::string PagePath() const { return "/" + secret_ + "/"; }

  void RequestOpen();
  void OpenPages(const base::StopToken& stop);

  const std::string secret_;
  const base::Duration close_grace_;
  const base::Environment environment_;
  const uid_t own_user_;
  const PeerUserLookup peer_user_;
  const bool unknown_peers_may_be_own_;
  std::atomic<std::uint16_t> port_{0};
  mutable base::SharedMutex mu_;
  Settings settings_ QUOREL_GUARDED_BY(mu_);
  const SaveCallback on_save_;
  const Handler handler_;

  // The users already named in a log line; nullopt stands for an unknown user.
  base::Mutex logged_mu_;
  std::set<std::optional<uid_t>> logged_users_ QUOREL_GUARDED_BY(logged_mu_);

  // Pages asked for by "/open?background=1", opened one after another by `opener_`.
  base::Mutex open_mu_;
  base::StoppableCondition open_wanted_;
  std::size_t pending_opens_ QUOREL_GUARDED_BY(open_mu_) = 0;
  base::JoiningThread opener_;

  // Last, so that it is destroyed first: its handlers use everything above.
  std::unique_ptr<base::HttpServer> server_;
};

}  // namespace quorel::desktop
