/*
 * notify_win32.cpp --
 *
 *	ChangeNotifier of the Windows build: no change events, so the watcher
 *	polls sizes and times, as it does on file systems that deliver none.
 */

#include "notify.h"

ChangeNotifier::ChangeNotifier() = default;

ChangeNotifier::~ChangeNotifier() = default;

int ChangeNotifier::addFolder(const std::string &) {
    return -1;
}

void ChangeNotifier::removeFolder(int) {}

bool ChangeNotifier::wait(int) const {
    return false;
}

std::vector<FolderEvent> ChangeNotifier::drain() {
    return {};
}

void statTimes(const struct stat &st, std::int64_t *mtimeNs, std::int64_t *ctimeNs) {
    /* the C runtime keeps whole seconds */
    *mtimeNs = static_cast<std::int64_t>(st.st_mtime) * 1000000000;
    *ctimeNs = static_cast<std::int64_t>(st.st_ctime) * 1000000000;
}

/* There is never a descriptor to listen to. */
void listenForEvents(int, Tcl_FileProc *, ClientData) {}

void stopListening(int) {}
