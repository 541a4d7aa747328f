// Getting work onto the GTK main thread.
//
// GTK and WebKit objects may only be touched on the thread that runs the main
// loop, while command replies and events can come from worker threads.
#pragma once

#include <functional>

namespace tarnix::shell {

// Records the calling thread as the main thread. main() calls it once, before
// the shell is built.
void mark_main_thread();

// True on the thread recorded by mark_main_thread().
bool on_main_thread();

// Runs `task` on the main thread: right away when called there, otherwise
// queued to the default main context and run by the main loop in posting
// order. Safe to call from any thread. Tasks queued after the main loop has
// ended never run.
void run_on_main(std::function<void()> task);

}  // namespace tarnix::shell
