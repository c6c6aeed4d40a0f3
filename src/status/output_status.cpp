#include "status/output_status.h"

#include <stdexcept>
#include <utility>

#include "log/log.h"
#include "status/icon_art.h"
#include "status/status_text.h"

namespace vz::status {

OutputStatus::OutputStatus(Clicker& clicker, platform::ShellWindow& window, platform::Clock& clock,
                           std::string base_title)
    : clicker_(clicker),
      window_(window),
      clock_(clock),
      base_title_(std::move(base_title)),
      off_images_(std::make_shared<const std::vector<platform::IconImage>>(draw_icon_set(false))),
      on_images_(std::make_shared<const std::vector<platform::IconImage>>(draw_icon_set(true))) {
  last_title_ = base_title_;  // the window was made with it
}

template <typename Step>
void OutputStatus::guarded(const char* what, Step step) {
  try {
    step();
  } catch (const std::runtime_error&) {
    // The window's calls throw std::runtime_error, starting the output's
    // thread std::system_error (one of them); the icon never throws.
    log::swallowed("status", what);
  }
}

void OutputStatus::start(platform::StatusIcon* icon) {
  {
    std::lock_guard lock(mutex_);
    icon_ = icon;
    started_ = true;
    guarded("showing the output's state", [&] { update_locked(); });
  }
}

platform::StatusIconLook OutputStatus::compose_locked(bool& on) const {
  const OutputSnapshot state = snapshot_of(clicker_, sent_);
  on = state.on;
  platform::StatusIconLook look;
  look.images = state.on ? on_images_ : off_images_;
  look.title = base_title_;
  look.tooltip = tooltip_text(state);
  if (stop_note_ && !state.on) look.tooltip += "\n" + *stop_note_;
  look.menu = menu_items(state);
  return look;
}

void OutputStatus::update_locked() {
  if (!started_ || closed_) return;
  bool on = false;
  platform::StatusIconLook look = compose_locked(on);
  const std::string title = window_title(base_title_, on);
  // Each part is handed over only when it differs from what the desktop
  // has, and a part that fails does not hold back the other (it is tried
  // again at the next change).
  if (icon_ != nullptr && (!last_look_ || !(*last_look_ == look))) {
    guarded("showing the output's state on the status icon", [&] {
      last_look_.reset();
      icon_->show(look);
      last_look_ = std::move(look);
    });
  }
  if (!last_title_ || *last_title_ != title) {
    guarded("showing the output's state in the window's title", [&] {
      last_title_.reset();
      window_.set_title(title);
      last_title_ = title;
    });
  }
}

void OutputStatus::refresh() {
  std::lock_guard lock(mutex_);
  guarded("showing the output's state", [&] { update_locked(); });
}

void OutputStatus::activation_changed(bool on) {
  std::lock_guard lock(mutex_);
  if (on) stop_note_.reset();
  if (!on) {
    // The count belongs to the activation that just ended; the next one's
    // first figure is shown at once.
    sent_.reset();
    count_shown_at_.reset();
  }
  guarded("showing the output's state", [&] { update_locked(); });
}

void OutputStatus::output_stopped(const std::string& what) {
  std::lock_guard lock(mutex_);
  stop_note_ = what;
  guarded("showing why the output stopped", [&] { update_locked(); });
}

void OutputStatus::output_counted(std::uint64_t sent) {
  std::lock_guard lock(mutex_);
  sent_ = sent;
  const platform::Clock::TimePoint now = clock_.now();
  if (count_shown_at_ && now - *count_shown_at_ < kCountPeriod) return;
  count_shown_at_ = now;
  guarded("showing the output count", [&] { update_locked(); });
}

void OutputStatus::window_closed() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (icon_ != nullptr) guarded("taking the status icon down", [&] { icon_->remove(); });
}

bool OutputStatus::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void OutputStatus::icon_activated() {
  guarded("bringing the window to the front", [&] { window_.present(); });
}

void OutputStatus::menu_shown(bool open) {
  clicker_.hold_clicks_for(open ? kMenuHold : std::chrono::milliseconds(0));
}

void OutputStatus::menu_chosen(int id) {
  // Choosing an entry closes the menu: clicks may land again.
  clicker_.hold_clicks_for(std::chrono::milliseconds(0));
  switch (id) {
    case kShowWindow:
      guarded("bringing the window to the front", [&] { window_.present(); });
      return;
    case kStartOutput:
      // The menu may have been opened before a hotkey switched output on.
      if (clicker_.activated.load()) return;
      if (clicker_.hold_mode.load()) {
        // In hold-to-run the listener switches output off again at once
        // while the keys are up: the item is offered disabled there.
        log::info("status",
                  "start from the menu ignored: in hold-to-run output follows the held keys");
        return;
      }
      log::info("status", "output switched on from the status icon's menu");
      guarded("switching output on", [&] { clicker_.set_activation(true); });
      return;
    case kStopOutput:
      log::info("status", "output switched off from the status icon's menu");
      guarded("switching output off", [&] {
        // The menu may have been opened before a hotkey switched output off.
        if (clicker_.activated.load()) clicker_.set_activation(false);
        // A held key or button is let go by its worker, woken by the switch;
        // the menu's work is done once it has been.
        if (!clicker_.wait_output_released(kReleaseWait))
          log::warn("status", "a held output was not let go within 1 s of Stop output");
      });
      return;
    case kQuit:
      log::info("status", "quit from the status icon's menu");
      guarded("closing the window", [&] {
        if (quit_) {
          quit_();
        } else {
          window_.destroy();
        }
      });
      return;
    default:
      log::warn("status", "the status icon reported an unknown menu item " + std::to_string(id));
      return;
  }
}

void OutputStatus::placement_changed(bool shown, const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    if (placed_ == shown) return;
    placed_ = shown;
  }
  if (shown) {
    log::info("status", "the status icon is on the desktop");
  } else {
    log::warn("status", "running without a status icon: " + reason);
  }
}

}  // namespace vz::status
