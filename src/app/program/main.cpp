// VazizIvivize: a configurable auto-clicker. The command line is
// app/command_line.h ("--version", "--help", and "--toggle", "--on", "--off",
// "--profile NAME", which are handed to the running copy; anything else
// refused); otherwise the
// start-up sequence (app/app.h) runs over this platform's real backends, and
// the process ends without static destructors once it returns.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/command_line.h"
#include "app/input_setup.h"
#include "app/output_requests.h"
#include "log/log.h"
#include "platform/browser.h"
#include "platform/https.h"
#include "platform/startup_registry.h"
#include "platform/system.h"
#include "settings/config.h"
#include "update/update_check.h"

namespace vz {
namespace {

[[noreturn]] void app_main(const std::vector<std::string>& args) {
  if (const auto answer = command_line_answer(args)) {
    std::fputs(answer->text.c_str(), answer->error ? stderr : stdout);
    platform::exit_now(answer->status());  // flushes both streams
  }
  if (const auto profile = command_line_profile(args)) {
    const HandOverResult result =
        hand_over_profile(*platform::make_native_single_instance(), kSingleInstanceName, *profile,
                          platform::system_clock());
    std::fputs((result.message + "\n").c_str(), result.status == 0 ? stdout : stderr);
    platform::exit_now(result.status);
  }
  if (const auto request = command_line_request(args)) {
    const HandOverResult result =
        hand_over(*platform::make_native_single_instance(), kSingleInstanceName, *request,
                  platform::system_clock());
    std::fputs((result.message + "\n").c_str(), result.status == 0 ? stdout : stderr);
    platform::exit_now(result.status);
  }

  log::open_file(platform::user_state_home() / "vazizivivize" / "vazizivivize.log");
  if (const auto problem =
          window_display_problem([](std::string_view name) { return platform::get_env(name); })) {
    log::error("main", *problem);
    log::flush();
    platform::exit_now(1);
  }
  AppPlatform p;
  p.make_dpi_aware = [] { platform::make_dpi_aware(); };
  p.make_single_instance = [] { return platform::make_native_single_instance(); };
  p.make_input = [] { return platform::make_native_input(); };
  p.choose_input = [] { return choose_native_input(); };
  p.open_shortcuts = [] { return platform::open_global_shortcuts(); };
  p.make_shell = [] { return platform::make_native_shell(); };
  p.make_status_icon = [](platform::StatusIconEvents& events, platform::GuiDispatch dispatch) {
    return platform::make_native_status_icon(events, std::move(dispatch));
  };
  p.on_termination_request = [](void (*handler)()) { platform::on_termination_request(handler); };
  p.exit_now = [](int code) { platform::exit_now(code); };
  p.base_dir = find_base_dir(platform::executable_path());
  p.config_path = config_path();

  // Services of the application commands; they live until the process ends.
  p.services.startup = platform::make_native_startup_registry().release();
  p.services.browser = platform::make_native_browser_launcher().release();
  std::shared_ptr<platform::HttpsClient> https = platform::make_native_https_client();
  p.services.check_update = [https] { return orvel_update::check(*https, orvel_update::kAppId); };

  int code = 0;
  try {
    code = run_app(p);
  } catch (...) {
    // The shell or the input facility could not be had (no display, no
    // window): say so, there is nothing else to show it on.
    log::error("main", "VazizIvivize cannot start: " + log::describe(std::current_exception()) +
                           "; it needs a graphical session whose display it can open");
    code = 1;
  }
  log::flush();
  platform::exit_now(code);
}

}  // namespace
}  // namespace vz

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  vz::app_main(args);
}
