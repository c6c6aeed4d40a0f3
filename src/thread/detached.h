// Threads that nobody joins: the engine's listener and output workers, the
// page's calls, the update check, background window work.
//
// Why not std::thread(...).detach(): the threads runtime of the Windows build
// (winpthreads, mingw-w64 10) frees a thread's record in pthread_detach when
// the thread has already finished, while the finished thread's exit clean-up
// (its TLS callback) still writes to that record. The next new thread reuses
// it and can be marked finished, or freed, before it has run: it ends without
// running its body. Seen under Wine as an output worker or a listener that was
// started and never ran, about once in ten thousand starts when several
// programs start threads at once; in the program it would be a page call that
// is never answered. A thread that detaches itself, before its body runs, is
// released by its own exit path instead, which the runtime orders correctly;
// on every other runtime the two are the same.
//
// Thread safety: any thread may start threads at any time.
#pragma once

#include <functional>
#include <thread>

namespace vz {

// Starts `body` on a new thread that is never joined, and returns its id.
// Throws std::system_error when no thread can be started, as std::thread does.
// An exception escaping `body` ends the process, as with std::thread: bodies
// catch their own.
std::thread::id start_detached(std::function<void()> body);

}  // namespace vz
