// The program's entry into the window application.
//
// app_main runs run_app, which assembles the application (the dialog
// plug-in, the command dispatcher, the configuration built on its own
// thread) and hands the main thread to the window layer for the rest of the
// process's life. Fatal start-up failures end the process with exit code 101
// and a report on the standard error stream.
#pragma once

namespace tolvi::shell {

void app_main();
void run_app();

// The runtime's start-up routine: runs `app` on this thread; 0 when it
// returns. A fatal failure that leaves it (an exception, or std::terminate
// on any thread, as from inside a GTK callback) ends the process with exit
// code 101 and a report on the standard error stream.
int run_main(void (*app)());

} // namespace tolvi::shell
