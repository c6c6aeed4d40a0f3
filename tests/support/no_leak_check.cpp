// Tests on the real toolkit: GTK, WebKit and Xlib keep caches for the life of
// the process, which the leak checker would report at exit. Address and
// undefined-behaviour checks stay on.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
