/*
 * signals.h --
 *
 *	What the C++ side of the tools registers with the signal handling of
 *	signals.cpp: files removed when a signal ends the tool, and holds
 *	during which a signal waits.
 */

#ifndef QUORIXTOOLS_SIGNALS_H
#define QUORIXTOOLS_SIGNALS_H

/* Registers a file (a name in the system's encoding) for removal when a
   signal ends the tool; false when every slot is taken. */
bool registerRemoval(const char *native);

/* No longer removes the file. */
void forgetRemoval(const char *native);

/* While one of these lives, SIGINT, SIGTERM and SIGHUP wait: the tool
   ends by the last one that arrived when the last hold ends. */
class SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;
};

#endif
