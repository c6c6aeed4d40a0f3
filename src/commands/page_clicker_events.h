// The page as the clicker's audience: each report of the clicker becomes its
// script (page/page_scripts.h) and is run in the page.
//
// Thread safety: as ClickerEvents; the page target allows calls from any
// thread. A script the page cannot take is logged and dropped: nothing in the
// clicker depends on the page having seen it.
#pragma once

#include <string>

#include "engine/clicker_events.h"
#include "platform/page.h"

namespace vz {

class PageClickerEvents final : public ClickerEvents {
 public:
  // `page` must outlive this object.
  explicit PageClickerEvents(platform::ScriptTarget& page) : page_(page) {}

  void activation_changed(bool on) override;
  void output_failed() override;
  void output_stopped(const std::string& what) override;
  void output_paused(bool paused) override;
  void stopped_by_itself(const std::string& reason) override;

 private:
  void run(const std::string& script);

  platform::ScriptTarget& page_;
};

}  // namespace vz
