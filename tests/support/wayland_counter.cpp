// A Wayland client for the tests: a full-screen window that prints every
// pointer button and key event it receives, one line each, with the time it
// received it (CLOCK_MONOTONIC, microseconds), and flushes each line:
//   ready                      the window is shown
//   pointer-enter / keyboard-enter
//   button <evdev code> <1 pressed | 0 released> <microseconds>
//   key <evdev code> <1 pressed | 0 released> <microseconds>
// It runs until the compositor goes away or it is killed.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "xdg-shell-client.h"

namespace {

// Connects to the compositor, shows one white window and turns the input events it gets into lines
// on stdout. A single App on main's stack is the user data of the listeners; their callbacks fill
// it in while main dispatches, all on one thread, so nothing is locked. The registry callback
// binds the globals, the seat callback then creates the pointer and keyboard, and each configure
// stores a size, acknowledges it and commits a buffer of that size. The first such commit sets
// ready, which lets main leave its start-up loop and go on to dispatch events.
struct App {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  int width = 800, height = 600;
  bool ready = false;
};

// The seconds are widened before the multiplication so that the product is 64-bit. Nanoseconds are
// cut, not rounded: 12 s and 345678 ns give 12000345.
long long now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
  // A pipe makes stdout fully buffered, so without the flush a waiting reader would see nothing
  // until the buffer filled.
  std::fflush(stdout);
}

wl_buffer* white_buffer(App& app) {
  // Four bytes per XRGB pixel: at 800 by 600 the stride is 3200 and the size 1920000 bytes.
  const int stride = app.width * 4;
  const int size = stride * app.height;
  const int fd = memfd_create("counter", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) return nullptr;
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  // 0xff in every byte is white; the X byte of each pixel is ignored.
  std::memset(data, 0xff, size);
  munmap(data, size);
  wl_shm_pool* pool = wl_shm_create_pool(app.shm, fd, size);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, app.width, app.height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive on the compositor's side, and libwayland duplicated
  // the descriptor when the request was made, so both can go now.
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

// Pointer.
void p_enter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) {
  line("pointer-enter");
}
void p_leave(void*, wl_pointer*, uint32_t, wl_surface*) { line("pointer-leave"); }
void p_motion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}
// The event's own time argument is dropped because the protocol leaves its base undefined; now_us
// gives a clock that other processes on the machine can compare with.
void p_button(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  line("button %u %u %lld", button, state, now_us());
}
void p_axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void p_frame(void*, wl_pointer*) {}
void p_axis_source(void*, wl_pointer*, uint32_t) {}
void p_axis_stop(void*, wl_pointer*, uint32_t, uint32_t) {}
void p_axis_discrete(void*, wl_pointer*, uint32_t, int32_t) {}
// The entries must stand in the order of the struct's members. The empty handlers are needed too:
// libwayland aborts the client when an event meets a null entry.
const wl_pointer_listener kPointer = {p_enter, p_leave,       p_motion,    p_button,       p_axis,
                                      p_frame, p_axis_source, p_axis_stop, p_axis_discrete};

// Keyboard.
void k_keymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); }
void k_enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { line("keyboard-enter"); }
void k_leave(void*, wl_keyboard*, uint32_t, wl_surface*) { line("keyboard-leave"); }
void k_key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  line("key %u %u %lld", key, state, now_us());
}
void k_modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void k_repeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboard = {k_keymap, k_enter, k_leave, k_key, k_modifiers, k_repeat};

// Can arrive again when devices change, so the null checks keep one pointer and one keyboard
// object and avoid printing each event twice.
void seat_capabilities(void* data, wl_seat* seat, uint32_t caps) {
  auto* app = static_cast<App*>(data);
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && app->pointer == nullptr) {
    app->pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(app->pointer, &kPointer, app);
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && app->keyboard == nullptr) {
    app->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(app->keyboard, &kKeyboard, app);
  }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat = {seat_capabilities, seat_name};

void wm_ping(void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener kWm = {wm_ping};

void surface_configure(void* data, xdg_surface* xsurface, uint32_t serial) {
  auto* app = static_cast<App*>(data);
  // The acknowledgement must come before the commit below, which then counts as the answer to this
  // configure.
  xdg_surface_ack_configure(xsurface, serial);
  wl_buffer* buffer = white_buffer(*app);
  if (buffer == nullptr) {
    line("error no buffer");
    return;
  }
  wl_surface_attach(app->surface, buffer, 0, 0);
  wl_surface_damage(app->surface, 0, 0, app->width, app->height);
  wl_surface_commit(app->surface);
  app->ready = true;
}
const xdg_surface_listener kXSurface = {surface_configure};

void toplevel_configure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  auto* app = static_cast<App*>(data);
  // Zero means that the client may choose, so the last size stays, 800 by 600 at first. This event
  // precedes the xdg_surface configure, whose handler then draws at the new size.
  if (width > 0 && height > 0) {
    app->width = width;
    app->height = height;
  }
}
void toplevel_close(void*, xdg_toplevel*) {}
const xdg_toplevel_listener kToplevel = {toplevel_configure, toplevel_close};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto* app = static_cast<App*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    app->compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    app->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    app->wm =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(app->wm, &kWm, app);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && app->seat == nullptr) {
    // Binds the first seat only, at the lower of the offered version and 5: an offer of 3 gives 3,
    // an offer of 8 gives 5. Asking for more than is offered is a protocol error, and kPointer has
    // no handlers for events added after version 5.
    app->seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
    wl_seat_add_listener(app->seat, &kSeat, app);
  }
}
void global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {global, global_remove};

}  // namespace

int main() {
  App app;
  app.display = wl_display_connect(nullptr);
  if (app.display == nullptr) {
    std::fprintf(stderr, "wayland_counter: cannot connect to the Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(app.display);
  wl_registry_add_listener(registry, &kRegistry, &app);
  // The globals that exist are announced before this round trip ends, so the check below sees the
  // full set.
  wl_display_roundtrip(app.display);
  if (!app.compositor || !app.shm || !app.wm || !app.seat) {
    std::fprintf(stderr, "wayland_counter: the compositor lacks a global this client needs\n");
    return 1;
  }
  app.surface = wl_compositor_create_surface(app.compositor);
  app.xsurface = xdg_wm_base_get_xdg_surface(app.wm, app.surface);
  xdg_surface_add_listener(app.xsurface, &kXSurface, &app);
  app.toplevel = xdg_surface_get_toplevel(app.xsurface);
  xdg_toplevel_add_listener(app.toplevel, &kToplevel, &app);
  xdg_toplevel_set_title(app.toplevel, "wayland counter");
  xdg_toplevel_set_fullscreen(app.toplevel, nullptr);
  // This commit carries no buffer on purpose: it asks for the first configure, and attaching a
  // buffer before that one is a protocol error.
  wl_surface_commit(app.surface);
  while (!app.ready) {
    if (wl_display_dispatch(app.display) < 0) return 1;
  }
  // Waits until the compositor has processed the commit made in surface_configure, so that "ready"
  // is not printed while that request is still on its way.
  wl_display_roundtrip(app.display);
  line("ready");
  while (wl_display_dispatch(app.display) >= 0) {
  }
  return 0;
}
