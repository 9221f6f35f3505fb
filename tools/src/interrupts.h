/*
 * interrupts.h --
 *
 *	The system's side of the handling of interrupts (signals.cpp): the
 *	handler that the system calls, and the steps on the way out, which
 *	the handler may take at any moment on any thread (async-signal-safe
 *	on Linux).  signals_posix.cpp and signals_win32.cpp each hold one.
 */

#ifndef QUORIXTOOLS_INTERRUPTS_H
#define QUORIXTOOLS_INTERRUPTS_H

#include <cstdint>

/* Called by the system's handler with the interrupt (a signal number on
   Linux, a console event on Windows): ends the process unless a hold is
   in force, in which case the last hold's end does. */
void onInterrupt(int sig);

/* Stops the process's other threads where the handler runs on a thread
   of its own (Windows), so that nothing goes on while it cleans up. */
void stopOtherThreads();
/* Puts the system's handler in place (once, under the registration lock). */
void installInterruptHandlers();
std::int64_t currentProcessId();
bool validProcessId(std::int64_t pid);
void writeNoteNow(const char *text);
void removeFileNow(const char *native);
void removeFolderNow(const char *native);
/* Passes the interrupt on to a child, then waits for it to end as far as
   the system needs (on Windows a child that has not ended by itself in a
   few seconds is ended). */
void passInterrupt(std::int64_t pid, int sig);
void awaitChild(std::int64_t pid, int sig);
/* Ends the process as the interrupt says. */
void endProcessBy(int sig);

#endif
