/*
 * notify_win32.cpp --
 *
 *	ChangeNotifier of the Windows build: no change events, so the watcher
 *	polls sizes and times, as it does on file systems that deliver none.
 */

#include "notify.h"

#include <fcntl.h>
#include <io.h>

#include "widepath.h"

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

bool readFileAt(const std::string &native, std::uint64_t offset, void *buffer, std::size_t n) {
    int fd = _wopen(widePath(native.c_str()).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) return false;
    bool ok = _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0;
    auto *p = static_cast<char *>(buffer);
    while (ok && n > 0) {
        unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
        int got = _read(fd, p, chunk);
        if (got <= 0) {
            ok = false;
        } else {
            p += got;
            n -= static_cast<std::size_t>(got);
        }
    }
    _close(fd);
    return ok;
}
