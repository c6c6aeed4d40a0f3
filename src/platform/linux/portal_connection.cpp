/*
 * Talks to the desktop portal over a private D-Bus connection whose signals are handled by a GLib
 * loop on a dedicated thread. Opening starts that thread first, then connects and installs the
 * watchers on it through in_context, so callbacks arrive there while callers block elsewhere. A
 * portal request goes out as a plain call, and its answer comes back later as a signal on a path
 * worked out beforehand; session creation is built on that. The mutex guards the state shared
 * between callers and the loop, and the loss handlers are copied out under it and run after it is
 * released.
 */
#include "platform/linux/portal_connection.h"

#include <unistd.h>

#include <utility>

#include "log/log.h"

namespace vz::platform::portal {
namespace {

// Takes over the error: the message is copied before the GError is freed, so the caller must not
// use it again. A null error or message gives "unknown error".
std::string error_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The portal's own words for a missing service or interface, in ours.
std::string missing_text(const std::string& message, const char* interface) {
  // Matching is on the text of the error, so a message that fits neither group falls through to
  // the last return, which quotes it whole.
  if (message.find("ServiceUnknown") != std::string::npos ||
      message.find("was not provided by any") != std::string::npos) {
    return "no desktop portal runs on the session bus";
  }
  if (message.find("UnknownInterface") != std::string::npos ||
      message.find("UnknownProperty") != std::string::npos ||
      message.find("No such interface") != std::string::npos ||
      message.find("No such property") != std::string::npos) {
    return std::string("the desktop portal offers no ") + interface;
  }
  return "the desktop portal did not answer (" + message + ")";
}

// Shared by a waiting caller and the loop's callback. The answered flag is needed because an empty
// response is also what a failed call delivers, so it cannot stand for "nothing yet".
struct Waiter {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  std::optional<Response> response;
  std::string why;
};

}  // namespace

// Each early return destroys the half-built object, so the destructor has to cope with a thread
// that never started and a null bus_.
std::unique_ptr<Connection> Connection::open(std::string& why_not) {
  std::unique_ptr<Connection> c(new Connection);
  c->context_ = g_main_context_new();
  c->loop_ = g_main_loop_new(c->context_, FALSE);
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    why_not = "no session bus (" + error_text(error) + ")";
    return nullptr;
  }
  // The thread holds a plain pointer to the object; the destructor joins the thread before the
  // members go away.
  Connection* self = c.get();
  c->thread_ = std::thread([self] {
    // GDBus delivers signals to the context that is the thread's default when the subscription is
    // made, so this must precede any work run on the loop.
    g_main_context_push_thread_default(self->context_);
    {
      // in_context compares against this id from other threads, hence the lock.
      std::lock_guard lock(self->mutex_);
      self->loop_thread_ = std::this_thread::get_id();
    }
    g_main_loop_run(self->loop_);
    g_main_context_pop_thread_default(self->context_);
  });
  // A connection of our own, made on the loop's thread, so that its signals
  // (and the "closed" notice) arrive there.
  c->in_context([&] {
    c->bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  });
  // Freed only now because the work above reads it, and in_context returns after that work has
  // run.
  g_free(address);
  if (c->bus_ == nullptr) {
    why_not = "cannot connect to the session bus (" + error_text(error) + ")";
    return nullptr;
  }
  // Losing the bus must not end the process (GDBus's default for the
  // shared connection; ours is private, but say so).
  g_dbus_connection_set_exit_on_close(c->bus_, FALSE);
  c->in_context([&] {
    g_signal_connect(c->bus_, "closed", G_CALLBACK(&Connection::on_bus_closed), c.get());
    // The portal's own name: a portal that dies sends no Closed signal.
    c->name_watch_ = g_bus_watch_name_on_connection(
        c->bus_, kService, G_BUS_NAME_WATCHER_FLAGS_NONE, &Connection::on_name_appeared,
        &Connection::on_name_vanished, c.get(), nullptr);
  });
  return c;
}

// Order matters: the watch, subscriptions and "closed" handler go first, then the loop is stopped
// and joined, and only then is the bus closed, so that closing it here is not reported as a loss.
// Must not run on the loop's thread, which cannot join itself.
Connection::~Connection() {
  if (name_watch_ != 0) g_bus_unwatch_name(name_watch_);
  if (bus_) {
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    g_signal_handlers_disconnect_by_data(bus_, this);
  }
  if (thread_.joinable()) {
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    thread_.join();
  }
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
}

// On the loop's own thread the work runs directly, since queueing it and waiting would block the
// thread that has to run it. That branch holds mutex_ during the work, so the work must not lock
// mutex_ or call methods that do.
void Connection::in_context(const std::function<void()>& work) {
  {
    std::lock_guard lock(mutex_);
    if (loop_thread_ == std::this_thread::get_id()) {
      work();
      return;
    }
  }
  struct Job {
    const std::function<void()>* work;
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  } job{&work};
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        (*j->work)();
        {
          std::lock_guard lock(j->mutex);
          j->done = true;
        }
        j->done_cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      &job);
  std::unique_lock lock(job.mutex);
  // The predicate covers work that finished before this wait began, as well as spurious wakeups.
  job.done_cv.wait(lock, [&] { return job.done; });
}

// Both are asked because GDBus can mark the connection closed before the loop has dispatched the
// "closed" signal that sets closed_.
bool Connection::closed() const {
  std::lock_guard lock(mutex_);
  return closed_ || g_dbus_connection_is_closed(bus_);
}

void Connection::on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto* self = static_cast<Connection*>(data);
  std::function<void()> handler;
  {
    std::lock_guard lock(self->mutex_);
    if (self->closed_) return;
    self->closed_ = true;
    // Copied here and called after the lock is released, so the handler may itself call closed()
    // or on_closed() without deadlock.
    handler = self->closed_handler_;
  }
  log::warn("portal", "the session bus connection was lost");
  if (handler) handler();
}

// Set the handler before the bus can be lost: on_bus_closed picks up whatever is stored at that
// moment, and one stored later is not called.
void Connection::on_closed(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  closed_handler_ = std::move(handler);
}

void Connection::on_name_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<Connection*>(data);
  std::lock_guard lock(self->mutex_);
  // Lets on_name_vanished tell a portal that left from one that was never there, since GLib also
  // reports "vanished" when the watched name has no owner at the start.
  self->portal_seen_ = true;
}

void Connection::on_name_vanished(GDBusConnection* bus, const gchar*, gpointer data) {
  auto* self = static_cast<Connection*>(data);
  // A lost connection is the loss handler's to tell; a name never owned is
  // no portal at all, said where a call fails. A bus that is going down may
  // drop the name before the connection closes: the bus is asked first.
  if (g_dbus_connection_is_closed(bus)) return;
  // Blocks the loop's thread for at most two seconds. No reply is taken as the bus going down, and
  // nothing is reported from here.
  GVariant* pong = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (pong == nullptr) return;
  g_variant_unref(pong);
  std::function<void()> handler;
  {
    std::lock_guard lock(self->mutex_);
    // portal_gone_ is never reset, so a portal that comes back and leaves again is not reported a
    // second time.
    if (!self->portal_seen_ || self->portal_gone_) return;
    self->portal_gone_ = true;
    handler = self->gone_handler_;
  }
  log::warn("portal", "the desktop portal left the session bus");
  if (handler) handler();
}

void Connection::on_portal_gone(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  gone_handler_ = std::move(handler);
}

// Waits up to five seconds. Zero doubles as the failure value, so a property that is zero or not a
// uint32 also fills why_not.
std::uint32_t Connection::version(const char* interface, std::string& why_not) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kService, kPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &error);
  if (reply == nullptr) {
    why_not = missing_text(error_text(error), interface);
    return 0;
  }
  GVariant* boxed = nullptr;
  // Get wraps the property in a variant; unpacking it yields a new reference, released separately
  // from the reply.
  g_variant_get(reply, "(v)", &boxed);
  std::uint32_t version = 0;
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(boxed);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  if (version == 0) why_not = std::string("the desktop portal's ") + interface + " has no version";
  return version;
}

// The process id keeps tokens of different processes apart and the locked counter those of one
// connection: the third token of process 4711 ends in "_4711_3".
std::string Connection::token() {
  std::lock_guard lock(mutex_);
  return "vazizivivize_" + std::to_string(getpid()) + "_" + std::to_string(++counter_);
}

// Must match the path the portal derives from the caller's unique name: without the colon and with
// dots as underscores, ":1.42" becomes "1_42", giving ".../request/1_42/" and then the token.
std::string Connection::request_path(const std::string& handle_token) const {
  std::string sender = g_dbus_connection_get_unique_name(bus_);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPath) + "/request/" + sender + "/" + handle_token;
}

void Connection::subscribe(const char* interface, const char* member, const std::string& path,
                           std::function<void(GVariant*)> handler) {
  auto owned = std::make_unique<std::function<void(GVariant*)>>(std::move(handler));
  // The function sits on the heap, so this pointer stays valid when ownership moves into handlers_
  // and when that vector grows.
  auto* raw = owned.get();
  guint id = 0;
  in_context([&] {
    id = g_dbus_connection_signal_subscribe(
        bus_, kService, interface, member, path.empty() ? nullptr : path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Connection::on_signal, raw, nullptr);
  });
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(owned));
  subscriptions_.push_back(id);
}

// Exceptions stop here because they must not unwind through GLib's C frames. The params are
// borrowed for the duration of the call; a handler that keeps them needs its own reference.
void Connection::on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GVariant* params, gpointer data) {
  try {
    (*static_cast<std::function<void(GVariant*)>*>(data))(params);
  } catch (...) {
    log::swallowed("portal", "handling a signal of the desktop portal");
  }
}

// Blocks for the method's own reply, up to ten seconds, but not for the user's answer. The done
// callback may run before this returns.
void Connection::request_async(
    const char* interface, const char* method,
    const std::function<GVariant*(const std::string&)>& params,
    std::function<void(std::optional<Response>, const std::string&)> done) {
  const std::string handle_token = token();
  const std::string path = request_path(handle_token);
  // A plain bool is enough, as both places that test and set it run on the loop's thread. It makes
  // done run once even if the call fails here and a Response still arrives.
  auto finished = std::make_shared<bool>(false);
  auto shared_done =
      std::make_shared<std::function<void(std::optional<Response>, const std::string&)>>(
          std::move(done));
  // Subscribed before the call goes out; otherwise a quick portal could send its Response before
  // anyone listens, and the answer would be lost.
  subscribe("org.freedesktop.portal.Request", "Response", path,
            [finished, shared_done](GVariant* signal) {
              if (*finished) return;
              *finished = true;
              Response response;
              GVariant* results = nullptr;
              g_variant_get(signal, "(u@a{sv})", &response.code, &results);
              response.results.reset(results);
              (*shared_done)(std::move(response), {});
            });
  std::string why;
  Variant reply = call(interface, method, params(handle_token), why);
  if (!reply) {
    // The call itself failed: said on the loop's thread, like an answer.
    auto* job = new std::function<void()>([finished, shared_done, why] {
      if (*finished) return;
      *finished = true;
      (*shared_done)(std::nullopt, why);
    });
    // The job is deleted by the destroy callback once it has run. When already on the loop's
    // thread, GLib runs it at once.
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
}

// Must not be called on the loop's thread, which has to stay free to deliver the Response. The
// timeout counts from the end of the method call, not from its start.
std::optional<Response> Connection::request(
    const char* interface, const char* method,
    const std::function<GVariant*(const std::string&)>& params, std::chrono::milliseconds timeout,
    std::string& why) {
  auto waiter = std::make_shared<Waiter>();
  request_async(interface, method, params,
                [waiter](std::optional<Response> response, const std::string& failure) {
                  {
                    std::lock_guard lock(waiter->mutex);
                    waiter->answered = true;
                    waiter->response = std::move(response);
                    waiter->why = failure;
                  }
                  waiter->done.notify_all();
                });
  std::unique_lock lock(waiter->mutex);
  // After a timeout the callback still holds its share of the waiter, so a late answer is written
  // to live memory and dropped.
  if (!waiter->done.wait_for(lock, timeout, [&] { return waiter->answered; })) {
    why = std::string("the desktop portal did not answer ") + method + " in time";
    return std::nullopt;
  }
  why = waiter->why;
  return std::move(waiter->response);
}

std::string Connection::create_session(const char* interface, const char* what,
                                       std::chrono::milliseconds timeout, std::string& why,
                                       const SessionOptions& options) {
  // Names the session, while the handle passed to the lambda below names only the Request for this
  // one call.
  const std::string session_token = options.token.empty() ? token() : options.token;
  std::optional<Response> created = request(
      interface, "CreateSession",
      [&](const std::string& handle) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "handle_token",
                              g_variant_new_string(handle.c_str()));
        g_variant_builder_add(&builder, "{sv}", "session_handle_token",
                              g_variant_new_string(session_token.c_str()));
        if (options.add) options.add(&builder);
        return g_variant_new("(a{sv})", &builder);
      },
      timeout, why);
  if (!created) return {};
  if (created->code != 0) {
    why = std::string("the desktop portal refused a ") + what + " session";
    return {};
  }
  const gchar* session = nullptr;
  // "&s" lends a pointer into the results, so the path is copied below before the results are
  // moved to the caller.
  if (!created->results ||
      !g_variant_lookup(created->results.get(), "session_handle", "&s", &session) || !session ||
      !*session) {
    why = std::string("the desktop portal gave no ") + what + " session";
    return {};
  }
  std::string path = session;
  if (options.results) *options.results = std::move(created->results);
  return path;
}

// Addressed to the session's own object rather than kPath, so it cannot go through call().
bool Connection::close_session(const std::string& path, std::string& why) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, kService, path.c_str(), kSessionInterface, "Close", nullptr,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    why = missing_text(error_text(error), kSessionInterface);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// A floating params, as g_variant_new returns it, is consumed by the call, so callers do not unref
// it. GDBus reads replies on a worker thread of its own, so this also works on the loop's thread,
// though it holds up signals there.
Variant Connection::call(const char* interface, const char* method, GVariant* params,
                         std::string& why) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, kService, kPath, interface, method, params, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) why = missing_text(error_text(error), interface);
  return Variant(reply);
}

}  // namespace vz::platform::portal
