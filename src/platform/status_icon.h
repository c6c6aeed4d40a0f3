// The status icon: a small picture in the desktop's notification area, with
// a tooltip and a menu, that says whether output is on while the window is
// hidden behind others or minimised. What it shows and what its menu does
// are decided by the portable code (status/); a backend only puts the look
// it is given on the desktop and reports what the user does with it.
//
// Pictures are given whole, at several sizes, as 32-bit pixels 0xAARRGGBB
// (straight alpha, rows from the top); the backend picks or sends the sizes
// its desktop uses.
//
// Thread rules: `show` may be called from any thread; the backend keeps the
// latest look and hands it to the GUI thread through the dispatch it was
// made with (the shell's one hand-off), so a burst of changes ends in the
// last one. `remove` is called on the GUI thread. Every event is reported on
// the GUI thread.
//
// Failures: nothing here throws after construction. Where the desktop has
// no place for the icon (no notification area, no watcher of status items,
// no session bus) the backend says so once through `placement_changed`, and
// again whenever that changes; the program runs on without an icon.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vz::platform {

struct IconImage {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // width x height pixels, 0xAARRGGBB, rows from the top
  bool operator==(const IconImage&) const = default;
};

struct StatusMenuItem {
  int id = 0;  // > 0; what menu_chosen reports
  std::string label;
  bool enabled = true;
  bool operator==(const StatusMenuItem&) const = default;
};

struct StatusIconLook {
  // One picture at several sizes (shared: a look is copied on every change).
  std::shared_ptr<const std::vector<IconImage>> images;
  std::string title;    // the program's name
  std::string tooltip;  // one line of plain text
  std::vector<StatusMenuItem> menu;
  bool operator==(const StatusIconLook& other) const {
    return images == other.images && title == other.title && tooltip == other.tooltip &&
           menu == other.menu;
  }
};

// What the user does with the icon, and where the desktop puts it.
class StatusIconEvents {
 public:
  // The icon itself was activated (a primary click, or Enter on it).
  virtual void icon_activated() = 0;
  // A menu item was chosen: the id of a StatusMenuItem of the look shown.
  virtual void menu_chosen(int id) = 0;
  // The icon's menu is about to open or has opened (`open` true), or has
  // closed (false); a backend whose desktop never says so never calls it.
  // A chosen item closes the menu too, reported as menu_chosen alone.
  virtual void menu_shown(bool open) = 0;
  // The icon is on the desktop (`shown` true), or the desktop has no place
  // for it now (`shown` false, with the reason in plain words).
  virtual void placement_changed(bool shown, const std::string& reason) = 0;

 protected:
  ~StatusIconEvents() = default;
};

class StatusIcon {
 public:
  virtual ~StatusIcon() = default;
  // Shows `look`: the first call puts the icon up wherever the desktop has
  // a place for it, later ones change it. Ignored after remove().
  virtual void show(const StatusIconLook& look) = 0;
  // Takes the icon off the desktop for good (at exit). GUI thread only.
  virtual void remove() = 0;
};

// Queues work to the GUI thread and returns at once; false when it cannot.
using GuiDispatch = std::function<bool(std::function<void()>)>;

// This platform's icon: a StatusNotifierItem on the session bus (Linux), a
// notification-area icon (Windows). `events` must outlive the icon; work for
// the GUI thread goes through `dispatch`. Never throws: an icon that cannot
// be had reports it through placement_changed.
std::unique_ptr<StatusIcon> make_native_status_icon(StatusIconEvents& events, GuiDispatch dispatch);

}  // namespace vz::platform
