// The desktop portal (org.freedesktop.portal.Desktop) over a private
// connection to the session bus, for the RemoteDesktop and GlobalShortcuts
// routes: method calls, the portal's request/response pattern (a call
// returns a Request object whose Response signal carries the answer), and
// signals, all through GIO's D-Bus client.
//
// The connection has a GLib main loop of its own on a thread of its own:
// every signal handler and the loss handler run there. Calls may be made
// from any thread.
// Failures: reported as values with the reason in the user's words; a lost
// bus calls the loss handler once, and a portal that ends (its name on the
// bus loses its owner, with no word to its sessions) the gone handler once.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vz::platform::portal {

inline constexpr const char* kService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// Owns one reference to a GVariant (nullptr allowed).
struct VariantDeleter {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

struct Response {
  std::uint32_t code = 2;  // 0 granted, 1 cancelled by the user, 2 ended otherwise
  Variant results;         // a{sv}
};

class Connection {
 public:
  // nullptr and `why_not` when the session bus cannot be reached.
  static std::unique_ptr<Connection> open(std::string& why_not);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  GDBusConnection* bus() const { return bus_; }
  bool closed() const;

  // The "version" property of a portal interface; 0 and `why_not` when the
  // portal or the interface is missing.
  std::uint32_t version(const char* interface, std::string& why_not);

  // A fresh token for handle_token / session_handle_token.
  std::string token();
  // The object path of the Request that a call with `handle_token` makes.
  std::string request_path(const std::string& handle_token) const;

  // Calls `method` of `interface`; `params` builds the call's parameters
  // with the handle token it is given (to be put in the options). Waits for
  // the Response at most `timeout`; nullopt and `why` on any failure.
  std::optional<Response> request(const char* interface, const char* method,
                                  const std::function<GVariant*(const std::string&)>& params,
                                  std::chrono::milliseconds timeout, std::string& why);
  // The same without waiting: `done` runs on the loop's thread with the
  // Response, or with nullopt and why the call failed.
  void request_async(const char* interface, const char* method,
                     const std::function<GVariant*(const std::string&)>& params,
                     std::function<void(std::optional<Response>, const std::string&)> done);

  // What a CreateSession asks for beyond a session.
  struct SessionOptions {
    // The session's handle token; a fresh one when empty. A desktop may name
    // what it keeps for the session after it (KDE's shortcuts).
    std::string token;
    // Adds options of the interface's own to the a{sv} being built.
    std::function<void(GVariantBuilder*)> add;
    // Where the Response's results go, when wanted.
    Variant* results = nullptr;
  };
  // CreateSession of `interface` (RemoteDesktop, GlobalShortcuts): the new
  // session's object path, or "" and `why` when the portal fails, refuses
  // or gives none. `what` names the session in the reasons ("remote-control").
  std::string create_session(const char* interface, const char* what,
                             std::chrono::milliseconds timeout, std::string& why,
                             const SessionOptions& options);
  std::string create_session(const char* interface, const char* what,
                             std::chrono::milliseconds timeout, std::string& why) {
    return create_session(interface, what, timeout, why, SessionOptions());
  }
  // Session.Close of the session at `path`; false and `why` on failure.
  bool close_session(const std::string& path, std::string& why);

  // A plain call that waits for its reply (nullptr and `why` on failure).
  Variant call(const char* interface, const char* method, GVariant* params, std::string& why);

  // Runs `handler` on the loop's thread for every signal `member` of
  // `interface` from the portal (on `path`, or any path when empty).
  void subscribe(const char* interface, const char* member, const std::string& path,
                 std::function<void(GVariant* params)> handler);
  // Runs once, on the loop's thread, when the bus connection is lost.
  void on_closed(std::function<void()> handler);
  // Runs once, on the loop's thread, when the portal that answered so far
  // leaves the bus (it ended or was killed) while the connection stays.
  void on_portal_gone(std::function<void()> handler);

 private:
  Connection() = default;
  // Runs `work` on the loop's thread (at once when called there) and waits
  // for it: what it subscribes to is then delivered on that thread.
  void in_context(const std::function<void()>& work);
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant*, gpointer);
  static void on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer);
  static void on_name_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer);
  static void on_name_vanished(GDBusConnection*, const gchar*, gpointer);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::thread::id loop_thread_;
  std::vector<guint> subscriptions_;
  // Handlers live as long as the connection (GDBus holds raw pointers).
  std::vector<std::unique_ptr<std::function<void(GVariant*)>>> handlers_;
  mutable std::mutex mutex_;
  std::function<void()> closed_handler_;
  bool closed_ = false;
  guint name_watch_ = 0;
  std::function<void()> gone_handler_;
  bool portal_seen_ = false;
  bool portal_gone_ = false;
  unsigned counter_ = 0;
};

}  // namespace vz::platform::portal
