// VazizIvivize: a configurable auto-clicker. No command line; see app/app.h.
#include "app/app.h"

int main() { vz::app_main(); }
