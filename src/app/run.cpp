#include "app/run.h"

#include <chrono>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/input_setup.h"
#include "app/output_requests.h"
#include "engine/clicker_run.h"
#include "engine/output_routes.h"
#include "log/log.h"
#include "settings/config.h"

namespace vz {
namespace {

// What a run made besides the run itself.
struct RunParts {
  Run run;
  std::unique_ptr<platform::SingleInstance> single;  // holds the marker
  InputChoice choice;                                // its route, for the whole run
  InputPathFacts facts;                              // for the page's line
};

// The front's reports, where an output failed because the desktop refused or
// ended the route: said as what happened and what to do, rather than as an
// output that could not be sent.
class RouteReasonEvents final : public ClickerEvents {
 public:
  RouteReasonEvents(ClickerEvents& front, const Clicker& clicker,
                    const platform::OutputRoute& route)
      : front_(front), clicker_(clicker), route_(route) {}
  void activation_changed(bool on) override { front_.activation_changed(on); }
  void output_failed() override {
    const OutputRefusal refusal = output_refusal(clicker_, &route_, std::chrono::milliseconds(0));
    if (refusal.refused()) {
      front_.output_stopped(refusal.sentence("Output is off"));
    } else {
      front_.output_failed();
    }
  }
  void output_stopped(const std::string& what) override { front_.output_stopped(what); }
  void stopped_by_itself(const std::string& reason) override { front_.stopped_by_itself(reason); }
  void output_paused(bool paused) override { front_.output_paused(paused); }

 private:
  ClickerEvents& front_;
  const Clicker& clicker_;
  const platform::OutputRoute& route_;
};

// The runs of this process, kept until it ends (never destroyed): detached
// threads (listener, workers, bridge calls, the route's) use them to the last.
std::vector<RunParts*>& g_runs = *new std::vector<RunParts*>();

}  // namespace

Run* start_run(RunSetup& setup, RunFront& front) {
  platform::Clock& clock = setup.clock ? *setup.clock : platform::system_clock();

  // 1. One copy per user session, unless the rule for a running copy lets
  // this one run beside it.
  std::unique_ptr<platform::SingleInstance> single = setup.make_single_instance();
  platform::MarkerResult marker = single->create_marker(kSingleInstanceName);
  if (marker == platform::MarkerResult::AlreadyExists) {
    const std::optional<platform::MarkerResult> beside = setup.on_running_copy(*single);
    if (!beside) return nullptr;
    marker = *beside;
  }
  // Later starts hand their output requests over to the copy that holds the
  // marker; only that copy opens the channel.
  std::unique_ptr<platform::ChannelListener> channel;
  if (marker == platform::MarkerResult::Created)
    channel = single->open_channel(kSingleInstanceName);
  auto* parts = g_runs.emplace_back(new RunParts);
  parts->single = std::move(single);  // the marker is held until the process ends
  Run* run = &parts->run;

  // 2. The input.
  parts->choice = setup.choose_input();
  InputChoice* choice = &parts->choice;
  run->input = choice->input.release();

  // 3. The clicker with the saved settings. A key or button a killed run
  // left held is let go first.
  run->clicker = new Clicker(*run->input, clock);
  Clicker& clicker = *run->clicker;
  load_all_settings(clicker, setup.config_path);
  start_held_output_record(clicker, *run->input);

  // 4. The commands, around what the front gives them.
  parts->facts = facts_of(*choice);
  InputPathFacts* facts = &parts->facts;
  CommandServices services = setup.services;
  services.config_path = setup.config_path;
  services.input_path = [facts] { return input_path_json(*facts); };
  front.prepare(services);
  run->commands = new Commands(clicker, std::move(services));

  // 5. The front, and the clicker's reports to it. A route that the desktop
  // closes or refuses switches output off and says so (a refusal that came
  // already is said now).
  ClickerEvents* shown = &front.show(*run);
  if (choice->output_route != nullptr)
    shown = new RouteReasonEvents(*shown, clicker, *choice->output_route);  // lives for the run
  ClickerEvents& events = *shown;
  clicker.set_events(&events);
  if (choice->output_route != nullptr)
    stop_output_when_lost(*choice->output_route, clicker, events);

  // 6. A request from the system to end ends the run as the front does.
  if (setup.on_termination_request && setup.on_termination != nullptr)
    setup.on_termination_request(setup.on_termination);

  // 7. Output requests from later starts (a channel that could not be
  // opened has said why).
  if (marker == platform::MarkerResult::AlreadyExists) {
    log::info("app",
              "another copy holds the running-copy marker: --toggle, --on and --off go to it");
  } else if (marker == platform::MarkerResult::Failed) {
    log::warn("app", "no running-copy marker: later starts cannot hand requests over");
  }
  // A request that would switch output on is refused, with the reason, when
  // nothing could be sent.
  // A profile from the command line is used as the page would use it.
  UseProfile use_profile = [commands = run->commands](const std::string& name) -> std::string {
    const CommandResult result = commands->call("use_profile", {json::Value(name)});
    if (!result.ok()) return result.failure_text();
    const json::Value* error = result.value().find("error");
    return error != nullptr && error->is_string() ? error->as_string() : std::string();
  };
  serve_output_requests(
      std::move(channel), clicker,
      [&clicker, route = choice->output_route] {
        return output_refusal(clicker, route, kRequestPermissionWait);
      },
      &events, std::move(use_profile));

  // 8. The hotkeys. On Wayland they are the desktop's shortcuts where it
  // offers them, in place of the keyboard's.
  const DesktopShortcuts* shortcuts =
      start_desktop_shortcuts(setup.open_shortcuts, clicker, *facts);
  if (shortcuts == nullptr) clicker.start_key_listener();
  return run;
}

bool end_run(Run& run) { return stop_and_release(*run.clicker, *run.input); }

}  // namespace vz
