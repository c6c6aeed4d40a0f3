// The status icon on Linux: a StatusNotifierItem on the session bus (the
// protocol of KDE Plasma, XFCE, Cinnamon, Budgie, LXQt and GNOME with the
// AppIndicator extension), with its menu exported as com.canonical.dbusmenu.
// The desktop's watcher (org.kde.StatusNotifierWatcher) is told of the item
// whenever one is on the bus, also when it comes later or comes back.
//
// Spoken with GIO directly rather than through libayatana-appindicator: that
// library has no tooltip and no primary-click activation (both asked of the
// icon here), takes icons only as theme names or files (this icon is drawn
// pixels, sent as IconPixmap), and brings GTK menus and libdbusmenu with it;
// GIO is already the program's, and the two interfaces are a page of code.
//
// Everything after construction happens on the GUI thread (the thread-default
// main context of the shell's loop), reached through the dispatch given: the
// bus connection's callbacks, the method calls and property reads of the
// desktop, and the signals sent when the look changes. The object and its
// state live until the process ends (GLib holds them in its callbacks).
#include "platform/status_icon.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
#include "platform/system.h"
#include "thread/latest_hand_off.h"

namespace vz::platform {
namespace {

// The item's path is not a free choice: register_item sends the watcher only a bus name, and for a
// bare name hosts look for the item at this path. The menu's path is free, since hosts learn it
// from the Menu property.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// GIO checks calls and property reads against this text before the handlers below see them, so the
// handlers unpack arguments without checking types. A signature changed here must be changed in
// the matching g_variant_get or g_variant_new string too, and a new property needs a branch in its
// property handler unless the handler's last line already fits its type.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)XML";

// The session bus's address as the desktop gives it, or nullopt. Never one
// that starts a bus of its own (GLib's X11 autolaunch): an icon on a bus no
// desktop watches would show nothing to anyone.
std::optional<std::string> session_bus_address() {
  // A variable that is set but empty counts as unset, here and for the runtime folder below.
  const std::string given = get_env("DBUS_SESSION_BUS_ADDRESS").value_or("");
  if (!given.empty()) return given;
  const std::string runtime = get_env("XDG_RUNTIME_DIR").value_or("");
  if (runtime.empty()) return std::nullopt;
  // Where a desktop gives no address, the user's bus conventionally listens at "bus" in the
  // runtime folder. With /run/user/1000 the result is unix:path=/run/user/1000/bus, and only if
  // that socket exists.
  const std::string socket = runtime + "/bus";
  if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return std::nullopt;
  // Address values reserve some characters, so the path is escaped: a space in it becomes %20.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

// Takes the error over and frees it, so the caller must not touch it afterwards; null is accepted.
// Not for errors that GLib only lends to a callback.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Pixels as the protocol wants them: ARGB32, each pixel's bytes in network
// order (alpha first).
GVariant* pixmaps(const std::shared_ptr<const std::vector<IconImage>>& images) {
  // Returns a floating value that the receiver takes over. No images at all (a null pointer) gives
  // an empty array of the right type rather than null.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (images) {
    for (const IconImage& image : *images) {
      std::vector<guchar> bytes;
      bytes.reserve(image.argb.size() * 4);
      for (std::uint32_t pixel : image.argb) {
        // Shifting gives the same byte order on every machine, which copying the integers would
        // not: 0x80FF0000 becomes 80 FF 00 00, a half-transparent red.
        bytes.push_back(static_cast<guchar>(pixel >> 24));
        bytes.push_back(static_cast<guchar>(pixel >> 16));
        bytes.push_back(static_cast<guchar>(pixel >> 8));
        bytes.push_back(static_cast<guchar>(pixel));
      }
      // The array copies the bytes, so the vector may end with this pass of the loop. The "@ay"
      // below takes over the floating array, so nothing is left to free.
      GVariant* data =
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", image.width, image.height, data);
    }
  }
  return g_variant_builder_end(&list);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Whether a property is among those a menu caller asked for. No list, or an empty one, asks for
// all of them, as dbusmenu defines it.
bool wanted(GVariant* names, const char* name) {
  if (names == nullptr || g_variant_n_children(names) == 0) return true;
  // Only the array is allocated here; the strings still belong to `names`, hence g_free and not
  // g_strfreev.
  const gchar** list = g_variant_get_strv(names, nullptr);
  bool found = false;
  for (const gchar** n = list; *n != nullptr && !found; ++n) found = g_strcmp0(*n, name) == 0;
  g_free(list);
  return found;
}

// Setting up is a chain in which each step starts the next: start connects, on_connected exports
// both objects and asks for the bus name, on_name_acquired watches for the watcher, and its
// appearance registers the item. Looks travel separately: show leaves one in looks_, apply moves
// it to look_ on the GUI thread and signals what changed, and the desktop then reads the new
// values through the property and menu handlers. GLib holds plain pointers to this object, so it
// must not be deleted.
class StatusNotifier final : public StatusIcon {
 public:
  StatusNotifier(StatusIconEvents& events, GuiDispatch dispatch)
      : events_(events), dispatch_(std::move(dispatch)) {
    // start may run on the GUI thread before this constructor returns; the members are all
    // initialized by then. An empty dispatch counts as a failed hand-over.
    const bool queued = dispatch_ && dispatch_([this] { start(); });
    if (!queued) {
      // Reported on the constructing thread, possibly before the caller holds the icon, so the
      // events object must be ready by then.
      events_.placement_changed(false, "the icon could not be handed to the GUI thread");
    }
  }

  void show(const StatusIconLook& look) override {
    if (removed_.load()) return;
    // Looks offered faster than the GUI thread runs may be skipped: apply works with the latest
    // one, not with each in turn.
    if (!looks_.offer(look, dispatch_, [this] { apply(); }))
      log::warn("status.sni", "a change of the status icon could not be handed to the GUI thread");
  }

  void remove() override {
    // The exchange makes a second call do nothing. The flag is set before anything is taken down,
    // so callbacks already on their way find it and return early.
    if (removed_.exchange(true)) return;
    // Unlike show, this works on the GUI thread's fields directly and not through the dispatch. An
    // id of 0 means that set-up never got that far, and GLib must not be given one.
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (owner_ != 0) g_bus_unown_name(owner_);
    watch_ = owner_ = 0;
    if (connection_ != nullptr) {
      for (guint id : {item_id_, menu_id_})
        if (id != 0) g_dbus_connection_unregister_object(connection_, id);
      item_id_ = menu_id_ = 0;
      // The watcher learns of the item's end now, not when the process ends.
      g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }
  }

 private:
  // ---- Setting up (GUI thread).

  void start() {
    // remove may have come between the constructor's hand-over and this call.
    if (removed_.load()) return;
    const std::optional<std::string> address = session_bus_address();
    if (!address) {
      events_.placement_changed(false,
                                "there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
      return;
    }
    // The connection is made asynchronously, so a slow bus does not hold up the GUI; the answer
    // comes back on the main context of this thread. The message-bus flag makes GIO greet the bus
    // daemon, without which no name could be owned.
    g_dbus_connection_new_for_address(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &StatusNotifier::on_connected, this);
  }

  static void on_connected(GObject*, GAsyncResult* result, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifier*>(self_ptr);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
    if (connection == nullptr) {
      self->events_.placement_changed(false,
                                      "the session bus cannot be reached: " + error_text(error));
      return;
    }
    // From here on the connection is used and its reference kept to the end of the process.
    if (self->removed_.load()) return;  // kept: GLib may still call on it
    self->connection_ = connection;
    // With exit-on-close set, GLib would end the whole program when the bus goes away; here a lost
    // bus costs only the icon, which on_closed reports.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    g_signal_connect(connection, "closed", G_CALLBACK(&StatusNotifier::on_closed), self);
    // The objects go on the bus before the name is asked for, so whoever sees the name can already
    // read the item.
    if (!self->export_objects()) return;
    // Process 4242 gets org.kde.StatusNotifierItem-4242-1. The final number is fixed, so a process
    // can have one such icon at a time.
    self->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    // Without queueing, a name already taken leads to on_name_lost at once rather than to a wait
    // of unknown length.
    self->owner_ = g_bus_own_name_on_connection(
        connection, self->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        &StatusNotifier::on_name_acquired, &StatusNotifier::on_name_lost, self, nullptr);
  }

  // Puts the item and its menu on the bus. On failure it reports the reason itself and returns
  // false, and on_connected then stops before asking for a name.
  bool export_objects() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node == nullptr) {
      events_.placement_changed(false,
                                "the item's interfaces cannot be read: " + error_text(error));
      return false;
    }
    // The null entry is the property setter: all properties of both interfaces are read-only.
    static const GDBusInterfaceVTable item_table{
        &StatusNotifier::on_item_call, &StatusNotifier::on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_table{
        &StatusNotifier::on_menu_call, &StatusNotifier::on_menu_property, nullptr, {}};
    item_id_ = g_dbus_connection_register_object(
        connection_, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface),
        &item_table, this, nullptr, &error);
    // The menu is tried only after the item succeeded, so `error` is still null as GLib requires,
    // and afterwards holds at most the one failure to report.
    if (item_id_ != 0) {
      menu_id_ = g_dbus_connection_register_object(
          connection_, kMenuPath, g_dbus_node_info_lookup_interface(node, kMenuInterface),
          &menu_table, this, nullptr, &error);
    }
    // Each registration keeps its own reference to its interface description, so the parsed tree
    // can go.
    g_dbus_node_info_unref(node);
    if (item_id_ == 0 || menu_id_ == 0) {
      events_.placement_changed(false, "the item cannot be put on the bus: " + error_text(error));
      return false;
    }
    return true;
  }

  static void on_name_acquired(GDBusConnection* connection, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifier*>(self_ptr);
    // A name acquired again must not start a second watch, whose id would overwrite the first and
    // leave that one impossible to end.
    if (self->watch_ != 0 || self->removed_.load()) return;
    // The watch starts only now because registering sends the bus name, which must be owned by
    // then. GLib reports the present state first, as appeared or vanished, so a desktop without a
    // watcher is noticed right away.
    self->watch_ = g_bus_watch_name_on_connection(
        connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        &StatusNotifier::on_watcher_appeared, &StatusNotifier::on_watcher_vanished, self, nullptr);
  }

  static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifier*>(self_ptr);
    // A null connection means the bus itself is gone, which on_closed reports; otherwise another
    // owner has the name.
    if (self->removed_.load() || connection == nullptr) return;
    self->events_.placement_changed(false, std::string("the bus name ") + name + " cannot be had");
  }

  static void on_closed(GDBusConnection*, gboolean, GError* error, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifier*>(self_ptr);
    if (self->removed_.load()) return;
    // The error is lent by the signal and may be null, so it is read in place; error_text would
    // free it.
    self->events_.placement_changed(false, std::string("the session bus went away") +
                                               (error ? std::string(": ") + error->message : ""));
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifier*>(self_ptr);
    // Runs for every appearance, so a watcher that was restarted is told of the item again.
    self->watcher_present_ = true;
    self->register_item();
  }

  // Tells the watcher of the item, once there is a look for it to show.
  void register_item() {
    // Called from two sides, when a watcher appears and when the first look is applied. Whichever
    // comes last finds all the conditions met and makes the call; the earlier one returns here
    // without effect.
    if (removed_.load() || !watcher_present_ || !look_ || connection_ == nullptr) return;
    // Does not wait for the reply. The -1 stands for GIO's default timeout, so on_registered runs
    // even if the watcher never answers.
    g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &StatusNotifier::on_registered, this);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifier*>(self_ptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Even after a removal the call has to be finished and its reply or error released; only the
    // report is left out.
    if (self->removed_.load()) {
      if (reply) g_variant_unref(reply);
      if (error) g_error_free(error);
      return;
    }
    if (reply == nullptr) {
      self->events_.placement_changed(
          false, "the status notifier watcher refused the icon: " + error_text(error));
      return;
    }
    g_variant_unref(reply);
    // The one place that reports the icon as placed: being connected and owning the name is not
    // enough until the watcher has accepted the item.
    self->events_.placement_changed(true, "");
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifier*>(self_ptr);
    // Cleared before the removal check, and also reached when no watcher was there to begin with.
    // The watch goes on, so a later appearance registers the item.
    self->watcher_present_ = false;
    if (self->removed_.load()) return;
    self->events_.placement_changed(
        false,
        "no status notifier watcher is on the session bus (this desktop shows no status icons)");
  }

  // ---- The look (GUI thread).

  void apply() {
    // An empty hand-off is normal: an earlier call may already have taken the look this one was
    // queued for.
    std::optional<StatusIconLook> taken = looks_.take();
    if (!taken) return;
    StatusIconLook look = std::move(*taken);
    if (removed_.load()) return;
    // All comparisons must come before the move into look_, which overwrites the old values. The
    // first look counts as changed in every part.
    const bool first = !look_;
    // This compares the shared pointers, not the pixels: a new list with the same pictures still
    // counts as a change.
    const bool icon = first || look_->images != look.images;
    const bool title = first || look_->title != look.title;
    // The tooltip property carries the title as its heading, so a new title changes the tooltip as
    // well.
    const bool tip = first || look_->tooltip != look.tooltip || title;
    const bool menu = first || look_->menu != look.menu;
    // The look and the revision are in place before any signal goes out, because the desktop
    // answers a signal by reading the values back. The first look raises the revision from 1 to 2.
    look_ = std::move(look);
    if (menu) ++revision_;
    if (first) register_item();  // a watcher that came before the first look
    if (connection_ == nullptr || item_id_ == 0) return;  // read when the desktop asks
    if (icon) emit(kItemPath, kItemInterface, "NewIcon", nullptr);
    if (title) emit(kItemPath, kItemInterface, "NewTitle", nullptr);
    if (tip) emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
    // The 0 names the root as the changed parent, so hosts fetch the whole menu again under the
    // new revision.
    if (menu) emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
  }

  // Sends to everyone on the bus (no destination) and takes over a floating `parameters`; null
  // means the signal has no arguments. A failure is only logged, since the new look stays
  // readable.
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection_, nullptr, path, interface, signal, parameters,
                                       &error))
      log::warn("status.sni", std::string("cannot send ") + signal + ": " + error_text(error));
  }

  // ---- The item.

  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError**, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifier*>(self_ptr);
    // A host may read before the first look has been applied; a default-made look then answers, so
    // each property still gets a value of its type.
    const StatusIconLook empty;
    const StatusIconLook& look = self->look_ ? *self->look_ : empty;
    const std::string property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string("vazizivivize");
    if (property == "Title") return g_variant_new_string(look.title.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconPixmap") return pixmaps(look.images);
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
      return empty_pixmaps();
    if (property == "ToolTip") {
      // Hosts read the text as a small subset of HTML.
      gchar* text = g_markup_escape_text(look.tooltip.c_str(), -1);
      // g_variant_new copies the strings, so the escaped text can be freed right after.
      GVariant* tip = g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), look.title.c_str(), text);
      g_free(text);
      return tip;
    }
    // False tells the host that a primary click should call Activate rather than open the menu.
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") return g_variant_new_object_path(kMenuPath);
    // The properties that get here are all declared as strings: IconName, IconThemePath,
    // OverlayIconName, AttentionIconName and AttentionMovieName. With no icon name, hosts fall
    // back on the pixmap.
    return g_variant_new_string("");  // the names of icons and movies: none
  }

  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                           gpointer self_ptr) {
    auto* self = static_cast<StatusNotifier*>(self_ptr);
    // None of the four methods returns anything, so one empty reply serves them all. It goes out
    // before the handler runs, which keeps the panel from waiting on the program's work.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // ContextMenu, SecondaryActivate and Scroll mean nothing here: the menu
    // is the Menu property's, shown by the desktop itself.
    if (g_strcmp0(method, "Activate") == 0 && !self->removed_.load())
      self->events_.icon_activated();
  }

  // ---- The menu: a root (id 0) whose children are the look's items.

  const StatusMenuItem* item(int id) const {
    // The pointer leads into look_ and is good only until apply replaces the look, so it must not
    // be kept. Null stands for an unknown id or no look yet.
    if (!look_) return nullptr;
    for (const StatusMenuItem& entry : look_->menu)
      if (entry.id == id) return &entry;
    return nullptr;
  }

  // The root exists even before the first look; its menu is then simply empty.
  bool has_item(int id) const { return id == 0 || item(id) != nullptr; }

  // An unknown id gives an empty dictionary, not an error. GetProperty relies on this, while
  // GetGroupProperties and GetLayout check has_item first.
  GVariant* properties(int id, GVariant* names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      // Tells the host that the root has children to show; the items themselves carry no such
      // property, as the menu has one level.
      if (wanted(names, "children-display"))
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const StatusMenuItem* entry = item(id)) {
      if (wanted(names, "label"))
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry->label.c_str()));
      if (wanted(names, "enabled"))
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry->enabled));
      if (wanted(names, "visible"))
        g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  GVariant* layout(int id, int depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // A depth of 0 means no children and -1 no limit: counting down from -1 gives -2 and never
    // meets 0. GetLayout(0, 1) returns the root with its items, GetLayout(0, 0) the root alone. An
    // item must not use id 0, since it would be taken for the root and descended into again.
    if (id == 0 && depth != 0 && look_) {
      for (const StatusMenuItem& entry : look_->menu)
        g_variant_builder_add(&children, "v", layout(entry.id, depth - 1, names));
    }
    // Passing the builder's address closes it and hands its contents over, so it needs no separate
    // end or clear.
    return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
  }

  void menu_event(int id, const gchar* event) {
    if (removed_.load()) return;
    // The menu's root opened or closed (dbusmenu's "opened" and "closed").
    if (id == 0 && (g_strcmp0(event, "opened") == 0 || g_strcmp0(event, "closed") == 0)) {
      // One opening can be reported twice, since AboutToShow also leads to menu_shown(true); the
      // receiver has to bear the repeat.
      events_.menu_shown(g_strcmp0(event, "opened") == 0);
      return;
    }
    if (g_strcmp0(event, "clicked") != 0) return;
    const StatusMenuItem* entry = item(id);
    // The click may rest on an older layout than look_: the item can have been disabled or dropped
    // since the host last read the menu, and such a click is ignored.
    if (entry == nullptr || !entry->enabled) return;
    events_.menu_chosen(id);
  }

  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method_name, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self_ptr) {
    // Each branch must answer the invocation exactly once, errors included: an unanswered caller
    // waits for its timeout, and the answer uses up this handler's reference.
    auto* self = static_cast<StatusNotifier*>(self_ptr);
    const std::string method = method_name;
    if (method == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      // The "@as" hands out a reference of its own, which both ways out of this branch release,
      // and only after layout has used it.
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
      if (!self->has_item(parent)) {
        g_variant_unref(names);
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", parent);
        return;
      }
      GVariant* tree = self->layout(parent, depth, names);
      g_variant_unref(names);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", self->revision_, tree));
    } else if (method == "GetGroupProperties") {
      GVariant *ids = nullptr, *names = nullptr;
      g_variant_get(parameters, "(@ai@as)", &ids, &names);
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("a(ia{sv})"));
      gsize count = 0;
      const gint32* wanted_ids =
          static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      // Copied because the numbers lie inside `ids`, and because an empty request is filled in
      // below.
      std::vector<int> chosen(wanted_ids, wanted_ids + count);
      if (chosen.empty()) {  // none named: all of them
        chosen.push_back(0);
        if (self->look_)
          for (const StatusMenuItem& entry : self->look_->menu) chosen.push_back(entry.id);
      }
      // Ids without an item are left out of the reply rather than failing the whole request.
      for (int id : chosen)
        if (self->has_item(id))
          g_variant_builder_add(&list, "(i@a{sv})", id, self->properties(id, names));
      g_variant_unref(ids);
      g_variant_unref(names);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&list)));
    } else if (method == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &name);
      GVariant* props = self->properties(id, nullptr);
      // The lookup returns its own reference to the unwrapped value, so the dictionary can go
      // before the value is used.
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      // The dictionary is still floating and nothing takes it over here, so it is first claimed
      // and then released.
      g_variant_unref(g_variant_ref_sink(props));
      if (value == nullptr) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "menu item %d has no property %s", id, name);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      // The value is not floating, so the reply took a further reference and this one is still
      // ours to drop.
      g_variant_unref(value);
    } else if (method == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      // The event's data and timestamp are not needed, and null skips them.
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      // Answered first: the menu's work (a quit, say) may take a moment.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->menu_event(id, event);
    } else if (method == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      // The names are copied because each pass of the loop reuses `event`, while the events are
      // acted on only after the reply.
      std::vector<std::pair<int, std::string>> chosen;
      gint32 id = 0;
      const gchar* event = nullptr;
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        // Ids without an item go back as idErrors; the other events of the group still count.
        if (self->has_item(id))
          chosen.emplace_back(id, event);
        else
          g_variant_builder_add(&errors, "i", id);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      // Handled in the order sent, so a click followed by the menu's closing arrives that way
      // round.
      for (const auto& [item_id, name] : chosen) self->menu_event(item_id, name.c_str());
    } else if (method == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(parameters, "(i)", &id);
      // False means that the host need not fetch the layout again: apply announces each change of
      // the menu when it happens.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
      // The panel asks this of the root as it opens the menu.
      if (id == 0 && !self->removed_.load()) self->events_.menu_shown(true);
    } else if (method == "AboutToShowGroup") {
      GVariant* ids = nullptr;
      g_variant_get(parameters, "(@ai)", &ids);
      gsize count = 0;
      const gint32* asked =
          static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      // Worked out before `ids` is released, since `asked` points into it. Only the root matters,
      // as no item has a submenu to open.
      const bool root = std::find(asked, asked + count, 0) != asked + count;
      g_variant_unref(ids);
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      if (root && !self->removed_.load()) self->events_.menu_shown(true);
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "unknown method %s", method_name);
    }
  }

  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError**, gpointer) {
    const std::string property = name;
    // These answers are constants and do not depend on the look, so the object pointer goes
    // unused.
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    // Declared as a list of strings, unlike the item's property of the same name, so the empty
    // value is an empty list and not an empty string.
    return g_variant_new_strv(nullptr, 0);  // IconThemePath: none
  }

  // Held by reference and used from GLib's callbacks, so it has to stay alive as long as those can
  // come.
  StatusIconEvents& events_;
  GuiDispatch dispatch_;
  // Atomic because show reads it on the caller's thread, which need not be the GUI thread.
  std::atomic<bool> removed_{false};

  LatestHandOff<StatusIconLook> looks_;  // the latest look not yet applied

  // GUI thread only.
  std::optional<StatusIconLook> look_;
  // Goes up with each change of the menu's items, so a host can tell whether the layout it holds
  // is current.
  guint32 revision_ = 1;
  // Set once in on_connected and not replaced: after a lost bus there is no second attempt to
  // connect.
  GDBusConnection* connection_ = nullptr;
  std::string bus_name_;
  // GLib's ids for what remove has to undo; 0 means not set up.
  guint item_id_ = 0, menu_id_ = 0, owner_ = 0, watch_ = 0;
  bool watcher_present_ = false;
};

// What the caller owns: the icon itself stays (GLib's callbacks hold it).
class StatusNotifierHandle final : public StatusIcon {
 public:
  // The pointer is borrowed. Destroying the handle does not take the icon off the panel; that
  // needs a call to remove.
  explicit StatusNotifierHandle(StatusNotifier* icon) : icon_(icon) {}
  void show(const StatusIconLook& look) override { icon_->show(look); }
  void remove() override { icon_->remove(); }

 private:
  StatusNotifier* icon_;
};

}  // namespace

std::unique_ptr<StatusIcon> make_native_status_icon(StatusIconEvents& events,
                                                    GuiDispatch dispatch) {
  // The notifier is deliberately given no owner that would delete it, because callbacks may still
  // arrive after the caller has dropped the handle.
  return std::make_unique<StatusNotifierHandle>(new StatusNotifier(events, std::move(dispatch)));
}

}  // namespace vz::platform
