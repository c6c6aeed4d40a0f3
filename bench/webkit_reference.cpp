// The yardstick for vz_bench_startup: a bare GTK 3 + WebKitGTK 4.1 window,
// 880 x 640 like the program's, showing a page and nothing else (no bridge,
// no styling, no start-up task). Without options every WebKit setting keeps
// its default. Each --set NAME switches one setting the way the program may,
// so a setting's worth can be measured here on its own:
//
//   vz_bench_webkit_reference [--set NAME]... [--background #rrggbb] PAGE.html
//   vz_bench_webkit_reference --list
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Some switches belong to the web context and others to the view's settings, so apply takes both
// and each entry uses the one it needs. The entries' lambdas must stay without captures, or they
// no longer convert to this plain function pointer.
struct Setting {
  const char* name;
  const char* what;
  void (*apply)(WebKitWebContext*, WebKitSettings*);
};

// Both --list and --set read this table, so a new row is all a new switch needs. Names must be
// unique, as the first match wins.
const Setting kSettings[] = {
    {"accel-never", "hardware acceleration policy NEVER",
     [](WebKitWebContext*, WebKitSettings* s) {
       webkit_settings_set_hardware_acceleration_policy(s,
                                                        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
     }},
    {"cache-document", "cache model DOCUMENT_VIEWER",
     [](WebKitWebContext* c, WebKitSettings*) {
       webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
     }},
    {"no-page-cache", "back-forward (page) cache off",
     [](WebKitWebContext*, WebKitSettings* s) { webkit_settings_set_enable_page_cache(s, FALSE); }},
    {"no-media", "media, media source, media stream, encrypted media, WebRTC off",
     [](WebKitWebContext*, WebKitSettings* s) {
       // One name turns off six settings, so a run with it measures their joint effect, not that
       // of any one.
       webkit_settings_set_enable_media(s, FALSE);
       webkit_settings_set_enable_mediasource(s, FALSE);
       webkit_settings_set_enable_media_stream(s, FALSE);
       webkit_settings_set_enable_encrypted_media(s, FALSE);
       webkit_settings_set_enable_media_capabilities(s, FALSE);
       webkit_settings_set_enable_webrtc(s, FALSE);
     }},
    {"no-webgl", "WebGL off",
     [](WebKitWebContext*, WebKitSettings* s) { webkit_settings_set_enable_webgl(s, FALSE); }},
    {"no-webaudio", "Web Audio off",
     [](WebKitWebContext*, WebKitSettings* s) { webkit_settings_set_enable_webaudio(s, FALSE); }},
    {"no-smooth-scrolling", "smooth scrolling off",
     [](WebKitWebContext*, WebKitSettings* s) {
       webkit_settings_set_enable_smooth_scrolling(s, FALSE);
     }},
    {"no-2d-canvas-acceleration", "2D canvas acceleration off",
     [](WebKitWebContext*, WebKitSettings* s) {
       webkit_settings_set_enable_2d_canvas_acceleration(s, FALSE);
     }},
    {"no-html5-database",
     "HTML5 database off (local storage stays: the page keeps its theme there)",
     [](WebKitWebContext*, WebKitSettings* s) {
       webkit_settings_set_enable_html5_database(s, FALSE);
     }},
    {"no-site-quirks", "site-specific quirks off",
     [](WebKitWebContext*, WebKitSettings* s) {
       webkit_settings_set_enable_site_specific_quirks(s, FALSE);
     }},
    {"no-spellcheck", "spell checking off",
     [](WebKitWebContext* c, WebKitSettings*) {
       webkit_web_context_set_spell_checking_enabled(c, FALSE);
     }},
};

// Matches the whole name, case included. The pointer leads into the static table, so it stays
// valid for the whole run; null means no such name.
const Setting* find_setting(const char* name) {
  for (const Setting& setting : kSettings)
    if (std::strcmp(setting.name, name) == 0) return &setting;
  return nullptr;
}

// Returns 2, the exit code for a bad command line, so main can return the call itself; failures of
// the display or the page path give 1.
int usage() {
  std::fprintf(stderr,
               "usage: vz_bench_webkit_reference [--set NAME]... [--background #rrggbb] PAGE.html\n"
               "       vz_bench_webkit_reference --list\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const Setting*> chosen;
  const char* page = nullptr;
  const char* background = nullptr;
  for (int i = 1; i < argc; ++i) {
    // Acts as soon as it is reached, so arguments before it are still checked: "--set bogus
    // --list" ends with the unknown setting.
    if (std::strcmp(argv[i], "--list") == 0) {
      for (const Setting& setting : kSettings)
        std::printf("%-26s %s\n", setting.name, setting.what);
      return 0;
    }
    // A trailing --set without a name fails the bounds test, matches no later branch because of
    // its dash, and ends in usage().
    if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
      const Setting* setting = find_setting(argv[++i]);
      if (setting == nullptr) {
        std::fprintf(stderr, "unknown setting %s (see --list)\n", argv[i]);
        return 2;
      }
      chosen.push_back(setting);
    } else if (std::strcmp(argv[i], "--background") == 0 && i + 1 < argc) {
      background = argv[++i];
    } else if (argv[i][0] != '-' && page == nullptr) {
      page = argv[i];
    } else {
      return usage();
    }
  }
  if (page == nullptr) return usage();

  // Must come before gtk_init_check, which opens the display and so fixes the backend.
  gdk_set_allowed_backends("x11");
  // GTK sees the arguments only after the loop above, which has already refused any option it does
  // not know, GTK's own included.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  GError* error = nullptr;
  // Accepts only an absolute path; a relative one ends the run here. Whether the file exists is
  // not checked. The string is ours to free.
  gchar* uri = g_filename_to_uri(page, nullptr, &error);
  if (uri == nullptr) {
    std::fprintf(stderr, "%s: %s\n", page, error->message);
    return 1;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "WebKit reference");
  gtk_window_set_default_size(GTK_WINDOW(window), 880, 640);
  // Closing the window ends gtk_main; without this the process would go on running with no window.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view));
  // Applied before the load begins, so the page is loaded under the chosen settings from its
  // start.
  for (const Setting* setting : chosen) setting->apply(context, settings);
  if (background != nullptr) {
    GdkRGBA colour{};
    if (gdk_rgba_parse(&colour, background))
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &colour);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  // Only starts the load, which goes on inside gtk_main.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
