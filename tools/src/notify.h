/*
 * notify.h --
 *
 *	Change notification for the watcher: the names in a folder that a
 *	writer closed, renamed in, changed or removed.  Only a hint that makes
 *	the watcher look sooner: it still polls sizes and times, since network
 *	file systems (NFS, SMB) deliver no events for writes made elsewhere.
 *	notify_inotify.cpp gives it through Linux's inotify; the Windows build
 *	has none (notify_win32.cpp).
 */

#ifndef QUORIXTOOLS_NOTIFY_H
#define QUORIXTOOLS_NOTIFY_H

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <tcl.h>

struct FolderEvent {
    int folder = -1;      /* the id addFolder returned; -1: events were lost */
    std::string name;     /* the entry's name; empty for the folder itself */
    bool finished = false; /* closed after writing, or renamed in */
    bool gone = false;    /* the folder itself was removed or moved away */
};

class ChangeNotifier {
public:
    ChangeNotifier();
    ChangeNotifier(const ChangeNotifier &) = delete;
    ChangeNotifier &operator=(const ChangeNotifier &) = delete;
    ~ChangeNotifier();

    /* Whether events can be had at all on this system. */
    bool available() const { return fd_ >= 0; }

    /* The descriptor that becomes readable when events wait; -1: none. */
    int fd() const { return fd_; }

    /* Starts watching a folder: an id, or -1 where it gives no events. */
    int addFolder(const std::string &path);

    /* Stops watching a folder (its id). */
    void removeFolder(int id);

    /* Waits up to ms (0: not at all) for events; true when some wait. */
    bool wait(int ms) const;

    /* The events that wait, without blocking. */
    std::vector<FolderEvent> drain();

private:
    int fd_ = -1;
};

/* The modification and status change times of a stat(2) result, in
   nanoseconds (as finely as the system keeps them). */
void statTimes(const struct stat &st, std::int64_t *mtimeNs, std::int64_t *ctimeNs);

/* Reads n bytes at offset of the file named native (in the system's
   encoding) straight into buffer, without Tcl's channel buffers; false
   when it cannot be opened or holds fewer bytes there. */
bool readFileAt(const std::string &native, std::uint64_t offset, void *buffer, std::size_t n);

/* Calls proc from Tcl's event loop when the notifier's descriptor (fd)
   becomes readable, and no longer. */
void listenForEvents(int fd, Tcl_FileProc *proc, ClientData cd);
void stopListening(int fd);

#endif
