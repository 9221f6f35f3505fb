/*
 * signals_win32.cpp --
 *
 *	The Windows side of the interrupt handling of signals.cpp: Ctrl-C,
 *	Ctrl-Break and the closing of the console (or the end of the session)
 *	through SetConsoleCtrlHandler.  Windows runs the handler on a thread
 *	of its own; during a hold it waits there until the hold's end has
 *	taken the interrupt and ended the process.  Children, which share the
 *	console and so have the event themselves, get a few seconds to clean
 *	up and end; one that has not ended by then is ended.  The process
 *	ends with the status of a Ctrl-C (STATUS_CONTROL_C_EXIT).
 */

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstring>

#include "interrupts.h"
#include "widepath.h"

namespace {

/* How long a child has to end by itself. */
constexpr DWORD kChildGrace = 5000;
/* The interrupts are numbered from 1: 0 means none in signals.cpp. */
constexpr int kFirstEvent = 1;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    /* Windows runs each event's handler on a new thread: the first one
       acts, a later one waits with it. */
    static std::atomic<bool> taken{false};
    if (!taken.exchange(true)) onInterrupt(kFirstEvent + static_cast<int>(event));
    /* A hold is in force: its end ends the process.  The handler must not
       return meanwhile, since for a closing console Windows ends the
       process as soon as it does. */
    for (;;) Sleep(INFINITE);
}

/* A file name of the handler's, on the stack: the longest name Windows
   takes. */
constexpr std::size_t kLongestName = 32768;

} // namespace

void installInterruptHandlers() {
    (void)SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void stopOtherThreads() {
    HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (all == INVALID_HANDLE_VALUE) return;
    DWORD self = GetCurrentThreadId(), process = GetCurrentProcessId();
    THREADENTRY32 t;
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(all, &t); more; more = Thread32Next(all, &t)) {
        if (t.th32OwnerProcessID != process || t.th32ThreadID == self) continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, t.th32ThreadID);
        if (thread == nullptr) continue;
        (void)SuspendThread(thread);
        CloseHandle(thread);
    }
    CloseHandle(all);
}

std::int64_t currentProcessId() {
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

bool validProcessId(std::int64_t pid) {
    return pid > 0 && pid <= static_cast<std::int64_t>(MAXDWORD);
}

void writeNoteNow(const char *text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    std::size_t left = std::strlen(text);
    while (left > 0) {
        DWORD chunk = left < 65536 ? static_cast<DWORD>(left) : 65536;
        DWORD done = 0;
        if (!WriteFile(err, text, chunk, &done, nullptr) || done == 0) return;
        text += done;
        left -= done;
    }
}

void removeFileNow(const char *native) {
    static wchar_t name[kLongestName];
    if (widePathInto(native, name, kLongestName)) (void)DeleteFileW(name);
}

void removeFolderNow(const char *native) {
    static wchar_t name[kLongestName];
    if (widePathInto(native, name, kLongestName)) (void)RemoveDirectoryW(name);
}

void passInterrupt(std::int64_t, int) {
    /* a child on the same console has the event already */
}

void awaitChild(std::int64_t pid, int) {
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (child == nullptr) return;
    if (WaitForSingleObject(child, kChildGrace) == WAIT_TIMEOUT) {
        (void)TerminateProcess(child, static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    CloseHandle(child);
}

void endProcessBy(int) {
    /* At once: the other threads may be anywhere, holding any lock. */
    (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
