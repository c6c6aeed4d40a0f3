// The output route of GNOME, KDE and every desktop whose portal offers
// org.freedesktop.portal.RemoteDesktop: a remote-desktop session with a
// keyboard and a pointer, started once (the desktop asks the user), then
// buttons sent with NotifyPointerButton and keys with NotifyKeyboardKeycode,
// both as evdev codes, at the pointer's position and into the focused window.
//
// With interface version 2 the session asks to persist (persist_mode 2,
// until the user revokes it) and hands over the restore token of the last
// approval, so the user is not asked again; version 1 (Debian 12's portal)
// asks at every start. Every press and release waits for the portal's reply
// before the next one goes out, from whatever thread: the portal serves
// calls on threads of its own and forwards each as it is served, so a
// release sent before its press was taken can overtake it, and the desktop
// then drops both. Waiting paces the route: at an interval shorter than two
// round trips to the portal, outputs come as fast as the desktop takes them,
// none is dropped, and each counts only once taken. A refusal, a closed
// session, a lost bus, a portal that left the bus without a word or a call
// the portal did not take makes the route lost; a release is still tried
// then.
#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>

#include "log/log.h"
#include "platform/linux/evdev_keys.h"
#include "platform/linux/portal_connection.h"
#include "platform/output_route.h"
#include "thread/detached.h"

namespace vz::platform {
namespace {

constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboard = 1, kPointer = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::uint32_t kPressed = 1, kReleased = 0;
constexpr auto kSetUpWait = std::chrono::seconds(20);

constexpr const char* kRefused =
    "The desktop did not allow VazizIvivize to send input, so output is off. Restart VazizIvivize "
    "and allow "
    "it in the desktop's dialog.";
constexpr const char* kClosed =
    "The desktop ended VazizIvivize's remote-control session, so output is off. Restart "
    "VazizIvivize to allow "
    "it again.";
constexpr const char* kBusLost =
    "VazizIvivize lost its connection to the desktop (the session bus), so output is off. Restart "
    "VazizIvivize.";
constexpr const char* kPortalGone =
    "The desktop's portal stopped running, so VazizIvivize's output is off. Restart "
    "VazizIvivize.";
constexpr const char* kNotTaken =
    "The desktop stopped taking VazizIvivize's input, so output is off. Restart VazizIvivize.";
constexpr const char* kWaiting =
    "VazizIvivize is waiting for the desktop to allow input: answer the desktop's dialog, then "
    "switch output on "
    "again.";

std::string string_of(GVariant* dict, const char* key) {
  const gchar* value = nullptr;
  if (dict && g_variant_lookup(dict, key, "&s", &value) && value) return value;
  return {};
}

class PortalRoute final : public OutputRoute {
 public:
  ~PortalRoute() override {
    connection_.reset();  // its loop thread ends first: no handler runs after this
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
  }

  std::string open(const PortalRouteOptions& options) {
    std::string why;
    connection_ = portal::Connection::open(why);
    if (!connection_) return why;
    const std::uint32_t version = connection_->version(kRemoteDesktop, why);
    if (version == 0) return why;

    // The session.
    session_ = connection_->create_session(kRemoteDesktop, "remote-control", kSetUpWait, why);
    if (session_.empty()) return why;
    connection_->subscribe(portal::kSessionInterface, "Closed", session_,
                           [this](GVariant*) { lose(kClosed); });
    connection_->on_closed([this] { lose(kBusLost); });
    connection_->on_portal_gone([this] { lose(kPortalGone); });

    // A keyboard and a pointer, kept until revoked where the portal can.
    const std::optional<portal::Response> selected = connection_->request(
        kRemoteDesktop, "SelectDevices",
        [&](const std::string& token) {
          GVariantBuilder builder;
          g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&builder, "{sv}", "handle_token",
                                g_variant_new_string(token.c_str()));
          g_variant_builder_add(&builder, "{sv}", "types",
                                g_variant_new_uint32(kKeyboard | kPointer));
          if (version >= 2) {
            g_variant_builder_add(&builder, "{sv}", "persist_mode",
                                  g_variant_new_uint32(kPersistUntilRevoked));
            if (!options.restore_token.empty()) {
              g_variant_builder_add(&builder, "{sv}", "restore_token",
                                    g_variant_new_string(options.restore_token.c_str()));
            }
          }
          return g_variant_new("(oa{sv})", session_.c_str(), &builder);
        },
        kSetUpWait, why);
    if (!selected) return why;
    if (selected->code != 0) return "the desktop portal refused a keyboard and a pointer";

    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context_)
      keymap_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);

    // Started: the desktop asks the user; the answer comes later.
    auto keep = options.keep_restore_token;
    log::info(
        "portal",
        "asking the desktop to allow input (RemoteDesktop version " + std::to_string(version) +
            (options.restore_token.empty() ? "" : ", with the token of the last approval") + ")");
    connection_->request_async(
        kRemoteDesktop, "Start",
        [&](const std::string& token) {
          GVariantBuilder builder;
          g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&builder, "{sv}", "handle_token",
                                g_variant_new_string(token.c_str()));
          return g_variant_new("(osa{sv})", session_.c_str(), "", &builder);
        },
        [this, keep](std::optional<portal::Response> response, const std::string& failure) {
          if (!response) {
            log::warn("portal", "starting the remote-control session failed: " + failure);
            lose(kRefused);
            return;
          }
          if (response->code != 0) {
            lose(kRefused);
            return;
          }
          std::uint32_t devices = 0;
          g_variant_lookup(response->results.get(), "devices", "u", &devices);
          if ((devices & (kKeyboard | kPointer)) != (kKeyboard | kPointer)) {
            log::warn("portal", "the desktop allowed devices " + std::to_string(devices) +
                                    ", not both a keyboard and a pointer");
          }
          const std::string fresh = string_of(response->results.get(), "restore_token");
          if (!fresh.empty() && keep) keep(fresh);
          RouteState expected = RouteState::Pending;
          if (state_.compare_exchange_strong(expected, RouteState::Ready)) allowed_.store(true);
          log::info("portal", "the desktop allowed input");
        });
    return {};
  }

  void press_key(std::string_view key) override { key_event(code_of(key), kPressed, false); }
  void release_key(std::string_view key) override { key_event(code_of(key), kReleased, true); }
  void tap_key(std::string_view key) override {
    const std::uint32_t code = code_of(key);
    key_event(code, kPressed, false);
    key_event(code, kReleased, true);
  }
  bool has_mouse() const override { return true; }
  void click(MouseButton button) override {
    button_event(button, kPressed, false);
    button_event(button, kReleased, true);
  }
  void press_button(MouseButton button) override { button_event(button, kPressed, false); }
  void release_button(MouseButton button) override { button_event(button, kReleased, true); }

  RouteState state() const override { return state_.load(); }
  bool was_allowed() const override { return allowed_.load(); }
  void on_lost(std::function<void(const std::string&)> handler) override {
    std::string already;
    {
      std::lock_guard lock(mutex_);
      lost_handler_ = handler;
      if (state_.load() == RouteState::Lost) already = lost_text_;
    }
    // Lost before anyone listened (a refusal can come at once): told now.
    if (!already.empty()) report(handler, already);
  }

 private:
  std::uint32_t code_of(std::string_view key) {
    std::lock_guard lock(mutex_);
    return evdev::code_for_name(key, keymap_);
  }

  // A release is tried whatever the state (a session the desktop closed has
  // let go itself; the try costs nothing): a tap or click whose press was
  // taken is let go even when the route is lost in between.
  void check_can_send(bool release) {
    const RouteState state = state_.load();
    if (release || state == RouteState::Ready) return;
    if (state == RouteState::Pending) throw InputError(kWaiting);
    std::lock_guard lock(mutex_);
    throw InputError(lost_text_);
  }

  // One event, sent once the one before it was taken and returning once the
  // portal has taken it. A call the portal did not take loses the route.
  void notify(const char* method, std::uint32_t code, std::uint32_t state) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariant* params =
        g_variant_new("(oa{sv}iu)", session_.c_str(), &options, static_cast<gint32>(code), state);
    std::string why;
    bool taken = false;
    {
      std::lock_guard order(send_mutex_);
      taken = connection_->call(kRemoteDesktop, method, params, why) != nullptr;
    }
    if (taken) return;
    log::warn("portal", std::string(method) + " was not taken: " + why);
    lose(kNotTaken);
    throw InputError("the desktop portal: " + why);
  }

  void key_event(std::uint32_t code, std::uint32_t state, bool release) {
    check_can_send(release);
    notify(evdev::is_button_code(code) ? "NotifyPointerButton" : "NotifyKeyboardKeycode", code,
           state);
  }
  void button_event(MouseButton button, std::uint32_t state, bool release) {
    check_can_send(release);
    notify("NotifyPointerButton", evdev::button_code(button), state);
  }

  // Once: the state goes Lost and the loss handler runs on a thread of its own.
  void lose(const char* what) {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      if (state_.load() == RouteState::Lost) return;
      state_.store(RouteState::Lost);
      lost_text_ = what;
      handler = lost_handler_;
    }
    log::warn("portal", what);
    if (handler) report(handler, what);
  }

  static void report(const std::function<void(const std::string&)>& handler,
                     const std::string& what) {
    try {
      start_detached([handler, what] { handler(what); });
    } catch (const std::system_error&) {
      log::swallowed("portal", "reporting the end of the remote-control session");
    }
  }

  std::unique_ptr<portal::Connection> connection_;
  std::string session_;
  std::atomic<RouteState> state_{RouteState::Pending};
  std::atomic<bool> allowed_{false};
  mutable std::mutex mutex_;
  std::mutex send_mutex_;  // one event at a time, each taken before the next
  std::string lost_text_;
  std::function<void(const std::string&)> lost_handler_;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
};

}  // namespace

RouteAttempt open_portal_route(const PortalRouteOptions& options) {
  auto route = std::make_unique<PortalRoute>();
  if (std::string why = route->open(options); !why.empty()) return {nullptr, std::move(why)};
  return {std::move(route), {}};
}

}  // namespace vz::platform
