#pragma once
// This program's own process: its command line, its console and how the system asks it to end.
#include <functional>
#include <string>
#include <vector>

namespace velmora::platform {

// The command-line arguments after the program's name, in UTF-8 (on Windows read as UTF-16, since
// `argv` holds them in the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes the console show the UTF-8 messages the program writes to its error stream.
void prepare_console();

// Lets freed memory go back to the system. glibc otherwise raises its threshold for mapping a large
// allocation on its own each time such a block is freed, so that after a burst of clients (each live
// screen holds pictures of megabytes) the heap keeps hundreds of megabytes it no longer uses.
void return_freed_memory();
// Hands the free pages inside the heap back to the system, after a burst that is over.
void release_free_memory();

// Calls `quit` (on a thread of the system's) when the system asks the program to end in a way that
// signals do not cover: on Windows the console's close, log-off and shut-down events, Ctrl+C or
// Ctrl+Break in it, and the installer's request: the event "Local\VelmoraAI-quit" (with "-" and
// VELMORA_INSTANCE appended when that is set, as for the single-instance lock) set by another process.
// Elsewhere SIGINT and SIGTERM, which the program handles itself, already do.
// An empty function removes the earlier one.
void on_end_request(std::function<void()> quit);

}  // namespace velmora::platform
