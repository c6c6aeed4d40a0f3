// Global shortcuts through org.freedesktop.portal.GlobalShortcuts: a
// session, BindShortcuts with each shortcut's preferred trigger in the XDG
// shortcut format the portal takes ("CTRL+F6": modifiers CTRL, ALT, SHIFT,
// LOGO, then the key's XKB keysym name), and the Activated, Deactivated and
// ShortcutsChanged signals of that session passed on.
//
// KDE Plasma 5.27 reads the shortcuts only from CreateSession's "shortcuts"
// option (its BindShortcuts opens the settings page and answers none), so
// the shortcuts go in both, and the session is created at the first bind.
// Its session handle token is the same in every run: KDE keeps the
// shortcuts under it, so a trigger the user set survives a restart. Where
// BindShortcuts answers none, the triggers are what CreateSession answered,
// else what ListShortcuts lists, and a later bind makes a new session (the
// old one closed first: the new one takes its path).
#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/global_shortcuts.h"
#include "platform/key_table.h"
#include "platform/linux/evdev_keys.h"
#include "platform/linux/portal_connection.h"

namespace vz::platform {
namespace {

constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr auto kSetUpWait = std::chrono::seconds(20);
// The same in every run (see above).
constexpr const char* kSessionToken = "vazizivivize_shortcuts";

constexpr const char* kEnded =
    "The desktop ended VazizIvivize's shortcuts; the hotkeys work again after a restart of "
    "VazizIvivize.";
constexpr const char* kBusLost =
    "VazizIvivize lost its connection to the desktop (the session bus); its shortcuts are gone "
    "until a restart.";
constexpr const char* kNotBound = "The desktop did not bind VazizIvivize's shortcuts.";
constexpr const char* kPortalGone =
    "The desktop's portal stopped running; VazizIvivize's shortcuts are gone until a restart.";

// The modifier word of a key, or nullptr.
const char* modifier_word(KeyId id) {
  switch (id) {
    case KeyId::Ctrl:
    case KeyId::LeftCtrl:
    case KeyId::RightCtrl:
      return "CTRL";
    case KeyId::Shift:
    case KeyId::LeftShift:
    case KeyId::RightShift:
      return "SHIFT";
    case KeyId::Alt:
    case KeyId::LeftAlt:
    case KeyId::RightAlt:
      return "ALT";
    case KeyId::Windows:
    case KeyId::LeftWindows:
    case KeyId::RightWindows:
      return "LOGO";
    default:
      return nullptr;
  }
}

std::vector<BoundShortcut> parse_shortcuts(GVariant* list) {
  std::vector<BoundShortcut> bound;
  if (list == nullptr || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return bound;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    BoundShortcut shortcut;
    shortcut.id = id;
    const gchar* trigger = nullptr;
    if (g_variant_lookup(props, "trigger_description", "&s", &trigger) && trigger)
      shortcut.trigger = trigger;
    bound.push_back(std::move(shortcut));
    g_variant_unref(props);
  }
  return bound;
}

class PortalShortcuts final : public GlobalShortcuts {
 public:
  ~PortalShortcuts() override {
    connection_.reset();
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
  }

  std::string open() {
    std::string why;
    connection_ = portal::Connection::open(why);
    if (!connection_) return why;
    if (connection_->version(kShortcuts, why) == 0) return why;
    for (const char* member : {"Activated", "Deactivated"}) {
      const bool down = std::string(member) == "Activated";
      connection_->subscribe(kShortcuts, member, portal::kPath, [this, down](GVariant* params) {
        const gchar* from = nullptr;
        const gchar* id = nullptr;
        g_variant_get_child(params, 0, "&o", &from);
        g_variant_get_child(params, 1, "&s", &id);
        if (from && id && session() == from) {
          if (auto handler = handlers().pressed) handler(id, down);
        }
      });
    }
    connection_->subscribe(kShortcuts, "ShortcutsChanged", portal::kPath, [this](GVariant* params) {
      const gchar* from = nullptr;
      g_variant_get_child(params, 0, "&o", &from);
      if (!from || session() != from) return;
      GVariant* list = g_variant_get_child_value(params, 1);
      const std::vector<BoundShortcut> bound = parse_shortcuts(list);
      g_variant_unref(list);
      if (auto handler = handlers().bound) handler(bound);
    });
    connection_->on_closed([this] { fail(kBusLost); });
    connection_->on_portal_gone([this] { fail(kPortalGone); });
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context_)
      keymap_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    return {};
  }

  void set_handlers(ShortcutHandlers handlers) override {
    std::lock_guard lock(mutex_);
    handlers_ = std::move(handlers);
  }

  void bind(const std::vector<ShortcutRequest>& shortcuts) override {
    std::lock_guard binding(bind_mutex_);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const ShortcutRequest& shortcut : shortcuts) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&props, "{sv}", "description",
                            g_variant_new_string(shortcut.description.c_str()));
      const std::string trigger = trigger_of(shortcut.preferred);
      if (!trigger.empty()) {
        g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                              g_variant_new_string(trigger.c_str()));
      }
      g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &props);
    }
    GVariant* shortcut_list = g_variant_ref_sink(g_variant_builder_end(&list));
    std::string why;
    bool anew = false;
    {
      std::lock_guard lock(mutex_);
      anew = session_.empty() || only_at_creation_;
    }
    if (anew && !create_session(shortcut_list, why)) {
      g_variant_unref(shortcut_list);
      log::warn("portal", "no shortcuts session: " + why);
      if (auto handler = handlers().failed) handler(kNotBound);
      return;
    }
    const std::string path = session();
    const std::uint64_t generation = session_generation();
    connection_->request_async(
        kShortcuts, "BindShortcuts",
        [&](const std::string& token) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token",
                                g_variant_new_string(token.c_str()));
          return g_variant_new("(o@a(sa{sv})sa{sv})", path.c_str(), shortcut_list, "", &options);
        },
        [this, path, generation](std::optional<portal::Response> response,
                                 const std::string& failure) {
          if (session_generation() != generation) return;  // a newer session took over
          if (!response || response->code != 0) {
            if (!response) log::warn("portal", "binding the shortcuts failed: " + failure);
            if (auto handler = handlers().failed) handler(kNotBound);
            return;
          }
          GVariant* answered = g_variant_lookup_value(response->results.get(), "shortcuts",
                                                      G_VARIANT_TYPE("a(sa{sv})"));
          const std::vector<BoundShortcut> bound = parse_shortcuts(answered);
          if (answered) g_variant_unref(answered);
          if (!bound.empty()) {
            if (auto handler = handlers().bound) handler(bound);
            return;
          }
          // The desktop takes the shortcuts only as a session is created
          // (KDE 5.27): what it bound then is the answer.
          {
            std::lock_guard lock(mutex_);
            only_at_creation_ = true;
          }
          log::info("portal",
                    "BindShortcuts bound nothing: the shortcuts are those given at CreateSession");
          answer_from_creation(path, generation);
        });
    g_variant_unref(shortcut_list);
  }

 private:
  ShortcutHandlers handlers() {
    std::lock_guard lock(mutex_);
    return handlers_;
  }

  std::string session() {
    std::lock_guard lock(mutex_);
    return session_;
  }
  std::uint64_t session_generation() {
    std::lock_guard lock(mutex_);
    return generation_;
  }

  // A session with `shortcut_list` in CreateSession's options, under the
  // token of every run; the one before is closed first.
  bool create_session(GVariant* shortcut_list, std::string& why) {
    const std::string old = session();
    if (!old.empty()) {
      {
        std::lock_guard lock(mutex_);
        session_.clear();
        ++generation_;
      }
      std::string not_closed;
      if (!connection_->close_session(old, not_closed))
        log::warn("portal", "closing the old shortcuts session failed: " + not_closed);
    }
    portal::Variant results;
    portal::Connection::SessionOptions options;
    options.token = kSessionToken;
    options.add = [shortcut_list](GVariantBuilder* builder) {
      g_variant_builder_add(builder, "{sv}", "shortcuts", shortcut_list);
    };
    options.results = &results;
    const std::string path =
        connection_->create_session(kShortcuts, "shortcuts", kSetUpWait, why, options);
    if (path.empty()) return false;
    GVariant* answered =
        results ? g_variant_lookup_value(results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))
                : nullptr;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      session_ = path;
      generation = ++generation_;
      created_bound_ = parse_shortcuts(answered);
    }
    if (answered) g_variant_unref(answered);
    // Closed of this session only: a session closed for a new bind has the
    // same path.
    connection_->subscribe(portal::kSessionInterface, "Closed", path,
                           [this, generation](GVariant*) {
                             bool current = false;
                             {
                               std::lock_guard lock(mutex_);
                               current = generation == generation_;
                             }
                             if (current) fail(kEnded);
                           });
    return true;
  }

  // The triggers of the session at `path` as CreateSession answered them,
  // else as ListShortcuts lists them (on the connection's thread).
  void answer_from_creation(const std::string& path, std::uint64_t generation) {
    std::vector<BoundShortcut> created;
    {
      std::lock_guard lock(mutex_);
      created = created_bound_;
    }
    if (!created.empty()) {
      if (auto handler = handlers().bound) handler(created);
      return;
    }
    connection_->request_async(
        kShortcuts, "ListShortcuts",
        [&](const std::string& token) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token",
                                g_variant_new_string(token.c_str()));
          return g_variant_new("(oa{sv})", path.c_str(), &options);
        },
        [this, generation](std::optional<portal::Response> response, const std::string& failure) {
          if (session_generation() != generation) return;
          std::vector<BoundShortcut> listed;
          if (response && response->code == 0) {
            GVariant* answered = g_variant_lookup_value(response->results.get(), "shortcuts",
                                                        G_VARIANT_TYPE("a(sa{sv})"));
            listed = parse_shortcuts(answered);
            if (answered) g_variant_unref(answered);
          } else if (!response) {
            log::warn("portal", "listing the shortcuts failed: " + failure);
          }
          // Possibly none at all: the engine then lets the keyboard stand in.
          if (auto handler = handlers().bound) handler(listed);
        });
  }

  void fail(const char* what) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
    }
    log::warn("portal", what);
    if (auto handler = handlers().failed) handler(what);
  }

  // "CTRL+F6" for {"ctrl", "f6"}; empty when no key can be named.
  std::string trigger_of(const std::vector<std::string>& keys) {
    std::string modifiers, key;
    for (const std::string& name : keys) {
      const std::optional<KeyTarget> target = find_key(name);
      if (!target) continue;
      if (target->id) {
        if (const char* word = modifier_word(*target->id)) {
          modifiers += std::string(word) + "+";
          continue;
        }
      }
      try {
        const std::uint32_t code = evdev::code_for_name(name, keymap_);
        const xkb_keysym_t sym =
            keymap_ ? xkb_state_key_get_one_sym(base_state(), code + evdev::kXkbOffset)
                    : XKB_KEY_NoSymbol;
        char text[64];
        if (sym != XKB_KEY_NoSymbol && xkb_keysym_get_name(sym, text, sizeof text) > 0) key = text;
      } catch (const InputError& error) {
        log::warn("portal", std::string("no trigger for the key: ") + error.what());
      }
    }
    return key.empty() ? std::string() : modifiers + key;
  }

  xkb_state* base_state() {
    if (state_ == nullptr) state_ = xkb_state_new(keymap_);
    return state_;
  }

  std::unique_ptr<portal::Connection> connection_;
  std::mutex bind_mutex_;  // one bind at a time
  std::mutex mutex_;
  std::string session_;            // "" until the first bind
  std::uint64_t generation_ = 0;   // of session_, bumped as it changes
  bool only_at_creation_ = false;  // the desktop takes shortcuts only in CreateSession
  std::vector<BoundShortcut> created_bound_;
  ShortcutHandlers handlers_;
  bool ended_ = false;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
};

}  // namespace

ShortcutsAttempt open_global_shortcuts() {
  auto shortcuts = std::make_unique<PortalShortcuts>();
  if (std::string why = shortcuts->open(); !why.empty()) return {nullptr, std::move(why)};
  return {std::move(shortcuts), {}};
}

}  // namespace vz::platform
