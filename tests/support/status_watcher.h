// For the tests and benchmarks of the status icon on Linux: a private
// session bus (a dbus-daemon of the test's own, ended with it), and a test
// watcher on it that takes the name org.kde.StatusNotifierWatcher as a
// desktop's panel does, takes the items that register, reads their
// properties, calls their menu and notes the signals they send, each with
// the time it came.
//
// The watcher runs its bus on a thread of its own (its own main context);
// every method may be called from any thread.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vz::testing {

// A dbus-daemon of the test's own: a session bus on a socket of its own,
// without service activation (nothing is started on demand, so nothing
// outlives the test), in a process group of its own; stopped, with anything
// left in that group, when this object goes.
class PrivateBus {
 public:
  // Writes a bus configuration into a new folder under /tmp, starts dbus-daemon on it as a child,
  // and blocks until the daemon has printed its address. When the constructor returns, address()
  // can be connected to.
  PrivateBus() {
    char folder[] = "/tmp/vz-bus-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = folder;
    config_ = folder_ + "/bus.conf";
    if (std::FILE* config = std::fopen(config_.c_str(), "w")) {
      std::fprintf(
          config,
          "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
      std::fclose(config);
    }
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    // Built before the fork, so that the child allocates nothing between fork and exec; in a
    // program with several threads the heap's lock could be held by a thread the child does not
    // have.
    const std::string config_option = "--config-file=" + config_;
    pid_ = fork();
    if (pid_ == 0) {
      // Makes the child the leader of a new process group whose id is its own pid; the destructor
      // relies on this when it signals -pid_.
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 2);
      // The daemon's standard output becomes the pipe, which is where --print-address=1 writes the
      // address.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("dbus-daemon", "dbus-daemon", config_option.c_str(), "--nofork", "--nopidfile",
             "--print-address=1", static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit skips the parent's exit handlers and the copied stdio
      // buffers; the pipe closes with the child, so the parent's fgets returns null and the
      // constructor throws.
      _exit(127);
    }
    // The parent has to drop its own write end: with it open, a daemon that died without printing
    // would never give end of file, and fgets below would wait for ever.
    close(out[1]);
    std::FILE* read_end = fdopen(out[0], "r");
    char line[1024] = {};
    if (read_end == nullptr || std::fgets(line, sizeof line, read_end) == nullptr) {
      if (read_end) std::fclose(read_end);
      throw std::runtime_error("dbus-daemon gave no address");
    }
    std::fclose(read_end);
    address_ = line;
    // The address comes as a line of its own; the line end is not part of it and has to go before
    // the address is used to connect.
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r'))
      address_.pop_back();
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      // The negative pid sends the signal to the whole group, so whatever the daemon left in it is
      // told to end too. waitpid then reaps the daemon itself.
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::remove(config_.c_str());
    // rmdir removes only an empty folder, so the configuration file has to go first.
    rmdir(folder_.c_str());
  }
  // A copy would signal the same group and delete the same folder a second time.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string folder_, config_, address_;
};

// One entry of the menu's first level. `id` is what the Event call needs to address the entry;
// `label` stays empty and `enabled` stays true when the item does not send that property.
struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
};

// Two sides meet here: callbacks on the watcher's thread record what arrives and wake the waiters,
// while the public methods, on the caller's thread, wait for those records or make blocking calls
// to the item. Both share one connection, and mutex_ guards the records.
class StatusWatcher {
 public:
  using Clock = std::chrono::steady_clock;
  // `time` is when the watcher's callback ran, not when the sender emitted the signal, so it
  // includes the delivery delay.
  struct Signal {
    std::string name;
    Clock::time_point time;
  };

  explicit StatusWatcher(const std::string& address) {
    GError* error = nullptr;
    // The second flag makes GDBus greet the daemon and obtain a unique name; without it the
    // connection would be treated as a plain peer, which cannot own names.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) throw std::runtime_error(take(error));
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Start handshake: the constructor waits until the thread has been through set_up(), so the
    // object and the signal subscription are in place before a caller can use the watcher. The
    // name may still be pending; wait_named() covers that.
    std::mutex started_mutex;
    std::condition_variable started_cv;
    bool started = false;
    thread_ = std::thread([&] {
      // GDBus delivers callbacks to the context that is the thread's default when the registration
      // is made. This has to come before set_up(), or they would go to the global context, which
      // this class does not run.
      g_main_context_push_thread_default(context_);
      set_up();
      {
        std::lock_guard lock(started_mutex);
        started = true;
      }
      started_cv.notify_all();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(started_mutex);
    started_cv.wait(lock, [&] { return started; });
  }
  ~StatusWatcher() {
    // The loop is ended and the thread joined before anything is released, because the thread uses
    // the context, the loop and the connection until it returns.
    g_main_loop_quit(loop_);
    thread_.join();
    g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // The callbacks are registered with this object's address, so it must stay where it was built.
  StatusWatcher(const StatusWatcher&) = delete;
  StatusWatcher& operator=(const StatusWatcher&) = delete;

  // Whether the watcher's name is ours yet.
  bool wait_named(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return named_; });
  }
  // The first item that registered (its bus name as it gave it), once one has.
  std::optional<std::string> wait_item(std::chrono::milliseconds timeout) {
    // Items are only appended, so the front stays the same one however many register later. An
    // item that had registered before the call is returned at once.
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    return items_.front();
  }
  std::vector<std::string> items() {
    std::lock_guard lock(mutex_);
    // A copy in order of arrival. An item that registers twice is listed twice, and one that
    // leaves the bus stays in the list.
    return items_;
  }

  // A property of the item (nullptr when it cannot be read); the caller unrefs it.
  GVariant* property(const std::string& item, const char* interface, const char* name,
                     const char* path = "/StatusNotifierItem") {
    GVariant* reply = call(item, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, name));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // Get answers with the value boxed in a variant. Unpacking "v" gives a new reference to the
    // inner value, so the reply can be released while the value lives on for the caller.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string string_property(const std::string& item, const char* name) {
    GVariant* value = property(item, "org.kde.StatusNotifierItem", name);
    if (value == nullptr) return "(unreadable)";
    // Object paths are accepted beside strings, since both are read with the same function. Any
    // other type gives "(not text)", which a test can tell from "(unreadable)", a call that
    // failed.
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "(not text)";
    g_variant_unref(value);
    return text;
  }
  // The tooltip's title and text.
  std::pair<std::string, std::string> tooltip(const std::string& item) {
    GVariant* value = property(item, "org.kde.StatusNotifierItem", "ToolTip");
    if (value == nullptr) return {"(unreadable)", ""};
    const gchar *title = nullptr, *text = nullptr;
    // The two null pointers skip the icon name and the icon pictures. The "&s" results point into
    // `value`, so they are copied into the pair before it is released.
    g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &text);
    std::pair<std::string, std::string> result{title, text};
    g_variant_unref(value);
    return result;
  }
  // The pictures: (width, height, bytes) each.
  struct Pixmap {
    int width = 0, height = 0;
    std::vector<unsigned char> bytes;
    bool operator==(const Pixmap&) const = default;
  };
  std::vector<Pixmap> pixmaps(const std::string& item) {
    std::vector<Pixmap> list;
    GVariant* value = property(item, "org.kde.StatusNotifierItem", "IconPixmap");
    if (value == nullptr) return list;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    // g_variant_iter_next hands out a new reference to the byte array in each round, hence the
    // unref at the end of the loop body.
    while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
      gsize size = 0;
      // The last argument is the size of one element, 1 byte, so `size` comes back as the number
      // of bytes. They are copied, as `data` belongs to `bytes`.
      auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &size, 1));
      list.push_back({width, height, std::vector<unsigned char>(data, data + size)});
      g_variant_unref(bytes);
    }
    g_variant_unref(value);
    return list;
  }
  // The menu's items as the desktop reads them (GetLayout from the root).
  std::vector<MenuEntry> menu(const std::string& item) {
    std::vector<MenuEntry> entries;
    const gchar* names[] = {nullptr};
    // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty name list asks for
    // all properties. Only the root's direct children are kept below.
    GVariant* reply = call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, names));
    if (reply == nullptr) return entries;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    // A layout node is (id, properties, children), so index 2 is the list of children.
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // The children come as an array of variants: the first call gives the box, the second the
      // node inside, and each is a reference to release.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry entry;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}av)", &entry.id, &props, nullptr);
      const gchar* label = nullptr;
      if (g_variant_lookup(props, "label", "&s", &label)) entry.label = label;
      // "b" writes a gboolean, which is as wide as an int, so it cannot be written straight into
      // the bool of the entry.
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled;
      entries.push_back(entry);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
  }
  // Chooses the menu item labelled `label`, as a click in the desktop's menu does.
  bool choose(const std::string& item, const std::string& label) {
    // The menu is read afresh, so the id is current. The first entry with exactly this label is
    // taken, whether enabled or not. The result is false both when no label matches and when the
    // item does not answer.
    for (const MenuEntry& entry : menu(item)) {
      if (entry.label != label) continue;
      GVariant* reply =
          call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
               g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u));
      if (reply) g_variant_unref(reply);
      return reply != nullptr;
    }
    return false;
  }
  // Opens the item's menu as a panel does: AboutToShow on the menu's root
  // (with `opened` when `say_opened`, as some panels send it too).
  bool open_menu(const std::string& item, bool say_opened = true) {
    // The content of the reply is not looked at; that the item answered is what counts.
    GVariant* reply =
        call(item, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return !say_opened || root_event(item, "opened");
  }
  // Closes the item's menu without choosing anything: `closed` on its root.
  bool close_menu(const std::string& item) { return root_event(item, "closed"); }
  // A primary click on the icon.
  bool activate(const std::string& item) {
    GVariant* reply = call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 0, 0));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

  // How many signals named `name` have come so far.
  std::size_t signals_named(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Each comparison adds 1 or 0 to the count.
    for (const Signal& s : signals_) n += s.name == name;
    return n;
  }
  // The `n`-th signal named `name` (from 1), once it has come.
  std::optional<Signal> wait_nth(const std::string& name, std::size_t n,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<Signal> found;
    // Each wake counts again from the first signal. With A, B, A recorded and n = 2 for A, `seen`
    // goes to 1 at the first, is left alone at B, and reaches 2 at the third, which is returned.
    // An n of 0 matches nothing and runs into the timeout.
    cv_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const Signal& s : signals_)
        if (s.name == name && ++seen == n) {
          found = s;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<Signal> signals_seen() {
    std::lock_guard lock(mutex_);
    return signals_;
  }
  // The first signal named `name` that came at or after `since`.
  std::optional<Signal> wait_signal(const std::string& name, Clock::time_point since,
                                    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<Signal> found;
    // Signals already recorded count too, so take `since` just before the action under test:
    // nothing is missed if the signal comes before this call. With arrivals at 90 and 120 ms and
    // `since` at 100 ms, the one at 120 is returned.
    cv_.wait_for(lock, timeout, [&] {
      for (const Signal& s : signals_)
        if (s.name == name && s.time >= since) {
          found = s;
          return true;
        }
      return false;
    });
    return found;
  }
  std::string last_error() {
    std::lock_guard lock(mutex_);
    // Text of the latest call that failed, as "Method: message". A later success does not clear
    // it, and it is empty until the first failure.
    return last_error_;
  }

 private:
  // Takes over the error: the message is copied, then the error is freed, so the caller must not
  // use it again.
  static std::string take(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
  }

  // Sends an event to entry 0, the menu's root, which stands for the menu as a whole; true when
  // the item answered.
  bool root_event(const std::string& item, const char* event) {
    GVariant* reply = call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", 0, event, g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }
  // The one way out to the item. It blocks the calling thread, uses up the floating `parameters`,
  // and gives a reply the caller has to release, or null after noting the error. Do not call it
  // with mutex_ held: the failure path locks it, and the callbacks need it meanwhile.
  GVariant* call(const std::string& item, const char* path, const char* interface,
                 const char* method, GVariant* parameters) {
    GError* error = nullptr;
    // The null reply type accepts a reply of whatever type, and 10000 is the timeout in
    // milliseconds.
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, item.c_str(), path, interface, method, parameters,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
      std::lock_guard lock(mutex_);
      last_error_ = std::string(method) + ": " + take(error);
    }
    return reply;
  }

  // Runs on the watcher's thread before its loop. The name is asked for last: an item may register
  // as soon as it sees the name, and by then the object has to answer and the signals have to be
  // subscribed.
  void set_up() {
    static const char* xml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // The null entry is the property setter, which is not needed because the interface declares
    // its properties as read-only.
    static const GDBusInterfaceVTable table{
        &StatusWatcher::on_call, &StatusWatcher::on_property, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                      &table, this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(node);
    // The null filters match whatever sender, interface, signal and path, so the record also holds
    // signals of the bus itself, such as NameOwnerChanged. The waiting methods pick by name.
    g_dbus_connection_signal_subscribe(connection_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &StatusWatcher::on_signal, this,
                                       nullptr);
    // The name is granted asynchronously: on_named runs from the loop once the bus has given it.
    g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher",
                                 G_BUS_NAME_OWNER_FLAGS_NONE, &StatusWatcher::on_named, nullptr,
                                 this, nullptr);
  }

  static void on_named(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<StatusWatcher*>(self_ptr);
    {
      std::lock_guard lock(self->mutex_);
      self->named_ = true;
    }
    self->cv_.notify_all();
  }

  static void on_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<StatusWatcher*>(self_ptr);
    // A host that registers is not recorded; it gets the same empty answer as an item.
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      // `service` points into `parameters`, so it is used before the invocation is answered;
      // items_ keeps a copy.
      g_variant_get(parameters, "(&s)", &service);
      {
        std::lock_guard lock(self->mutex_);
        self->items_.push_back(service);
      }
      self->cv_.notify_all();
      g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", service), nullptr);
    }
    // Each call has to be answered, or its sender would wait until its own timeout. A null value
    // is the empty reply, and the invocation is given up here.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError**, gpointer self_ptr) {
    auto* self = static_cast<StatusWatcher*>(self_ptr);
    // Says that a panel is present, so that an item which asks first does not hold back its icon.
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // GDBus passes on only the declared readable properties, so what is left here is
    // RegisteredStatusNotifierItems.
    std::lock_guard lock(self->mutex_);
    GVariantBuilder list;
    // The explicit type lets the builder produce a valid empty list while no item has registered.
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& item : self->items_) g_variant_builder_add(&list, "s", item.c_str());
    return g_variant_builder_end(&list);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* name, GVariant*, gpointer self_ptr) {
    auto* self = static_cast<StatusWatcher*>(self_ptr);
    {
      std::lock_guard lock(self->mutex_);
      // The time is taken under the lock on the one watcher thread, so the list is in order of
      // time as well as of arrival.
      self->signals_.push_back({name, Clock::now()});
    }
    self->cv_.notify_all();
  }

  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  // Guards named_, items_, signals_ and last_error_. The callbacks release it before they notify,
  // so a woken waiter can take it at once.
  std::mutex mutex_;
  // Notified after a change of named_, items_ or signals_, but not of last_error_; each waiter
  // checks its own condition again.
  std::condition_variable cv_;
  bool named_ = false;
  std::vector<std::string> items_;
  // Never trimmed, so the numbers wait_nth() and signals_named() use count from the watcher's
  // start.
  std::vector<Signal> signals_;
  std::string last_error_;
};

}  // namespace vz::testing
