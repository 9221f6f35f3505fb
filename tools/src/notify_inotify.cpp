/*
 * notify_inotify.cpp --
 *
 *	ChangeNotifier over Linux's inotify(7).  IN_CLOSE_WRITE and
 *	IN_MOVED_TO say that a writer is done with a file; IN_MODIFY and
 *	IN_CREATE only that bytes or a name arrived, which makes the watcher
 *	look, not report.
 */

#include "notify.h"

#include <fcntl.h>

#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "descriptor.h"

namespace {

constexpr std::uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE
        | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

ChangeNotifier::ChangeNotifier() {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

ChangeNotifier::~ChangeNotifier() {
    /*
     * Closing an inotify instance waits for the kernel to retire its
     * watches (a grace period of often 10 ms or more): done off the
     * caller's thread, which has nothing to wait for.
     */
    if (fd_ >= 0) {
        int fd = fd_;
        try {
            std::thread([fd] { close(fd); }).detach();
        } catch (const std::system_error &) {
            close(fd);
        }
    }
}

int ChangeNotifier::addFolder(const std::string &path) {
    if (fd_ < 0) return -1;
    return inotify_add_watch(fd_, path.c_str(), kFolderMask | IN_ONLYDIR);
}

void ChangeNotifier::removeFolder(int id) {
    if (fd_ >= 0 && id >= 0) (void)inotify_rm_watch(fd_, id);
}

bool ChangeNotifier::wait(int ms) const {
    if (fd_ < 0) return false;
    struct pollfd p = {fd_, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

std::vector<FolderEvent> ChangeNotifier::drain() {
    std::vector<FolderEvent> out;
    if (fd_ < 0) return out;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (char *p = buffer; p < buffer + n;) {
            auto *e = reinterpret_cast<struct inotify_event *>(p);
            FolderEvent ev;
            ev.folder = e->wd;
            if (e->len > 0) ev.name = std::string(e->name, strnlen(e->name, e->len));
            ev.finished = (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0;
            ev.gone = (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
            /* Events were lost: folder -1 asks for a look at everything. */
            if (e->mask & IN_Q_OVERFLOW) ev.folder = -1;
            out.push_back(std::move(ev));
            p += sizeof(struct inotify_event) + e->len;
        }
    }
    return out;
}

void statTimes(const struct stat &st, std::int64_t *mtimeNs, std::int64_t *ctimeNs) {
    *mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    *ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

void listenForEvents(int fd, Tcl_FileProc *proc, ClientData cd) {
    Tcl_CreateFileHandler(fd, TCL_READABLE, proc, cd);
}

void stopListening(int fd) {
    Tcl_DeleteFileHandler(fd);
}

bool readFileAt(const std::string &native, std::uint64_t offset, void *buffer, std::size_t n) {
    Fd fd(open(native.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    auto *p = static_cast<char *>(buffer);
    while (n > 0) {
        ssize_t got = pread(fd.get(), p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}
