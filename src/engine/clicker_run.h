// The start and the end of a run of the clicker, the same for the program and
// the console: at start, what a killed run left held is let go and the
// held-output record is armed; at the end, the output stops, a held key or
// button is released and the keyboard is left as it was found before the
// process goes.
//
// Units: the exit wait is kExitReleaseWait. Thread safety: each is called
// once, on the thread that starts or ends the process. Failures: the record's
// own failures are logged there (held_record.h) and never stop the run.
#pragma once

#include <chrono>

#include "engine/clicker.h"
#include "platform/input.h"

namespace vz {

// How long the end of a run waits for a held output to be released.
inline constexpr std::chrono::milliseconds kExitReleaseWait{1000};

// Makes this process's record for this user and display (in the session's
// private folders), releases what killed runs left held, and hands the record
// to `clicker`. The record lives until the process ends. Call before the
// listener starts.
void start_held_output_record(Clicker& clicker, platform::InputFacility& input);

// Stops the clicker and waits, at most kExitReleaseWait, until nothing is
// held any more, then has `input` restore the keyboard (keycodes bound to send
// characters no key carries). True when nothing is held.
bool stop_and_release(Clicker& clicker, platform::InputFacility& input);

}  // namespace vz
