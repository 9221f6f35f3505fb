/*
 * watch.h --
 *
 *	Following what an instrument writes: new files in a folder, a stack
 *	file that grows by whole frames, one file rewritten in place or
 *	replaced by rename.  The watcher reports a frame only when it is
 *	complete: the file's size covers it as its header (or the layout)
 *	says, and the writer is done with it (it closed the file, renamed it
 *	in, began the next frame, or nothing changed for the settle time).
 *	Names that writers use for unfinished files are never looked at.  A
 *	file that stays short, vanishes or cannot be read is reported once as
 *	a message.  Sizes and times are polled; change events, where the
 *	folder gives them, only make the watcher look sooner.
 */

#ifndef QUORIXTOOLS_WATCH_H
#define QUORIXTOOLS_WATCH_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tcl.h>

#include "notify.h"
#include "source.h"
#include "tooloptions.h"

/* What identifies a file's contents: its inode, size and change time. */
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    bool sameFile(const FileStamp &o) const { return dev == o.dev && ino == o.ino; }
    bool sameContents(const FileStamp &o) const {
        return sameFile(o) && size == o.size && mtimeNs == o.mtimeNs;
    }
};

/* One reported thing: a complete frame, or a message about a file. */
struct WatchEvent {
    bool frame = false;
    std::size_t source = 0;   /* which of the watched paths */
    std::string path;         /* the file */
    std::string name;         /* its name in the folder; "" for a file */
    std::string text;         /* a message's text */
    std::uint64_t image = 0;  /* the frame's index in its file */
    std::uint64_t start = 0;  /* its first byte after the header */
    bool stack = false;       /* a frame of a growing stack file */
    FileStamp stamp;
    DataLayout layout;
    std::uint64_t headerBytes = 0; /* before the layout's first byte */
    double time = 0;          /* when it was found complete, ms since 1970 */
};

struct WatchConfig {
    std::vector<std::string> paths;
    std::vector<std::string> patterns; /* empty: the default */
    bool patternNoCase = false;
    int pollMs = 250;
    int settleMs = -1;                 /* -1: min(100, pollMs) */
    bool byArrival = false;            /* else a folder's frames in name order */
    bool events = true;                /* change events where there are */
    enum class Existing { Nothing, Newest, All } existing = Existing::Nothing;
    ToolOptions opts;
    std::size_t maxQueued = 4096;      /* frames kept for the caller */
};

class Watcher {
public:
    /* Takes the first look (which settles what already exists). */
    Watcher(Tcl_Interp *interp, WatchConfig config);
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    /*
     * Looks at what changed (everything when the poll time has come) and
     * queues what became complete.
     */
    void look(bool everything);

    /*
     * Waits up to ms for something to report, looking as the poll and
     * settle times say; returns the queued events.  ms 0: a look now.
     */
    std::vector<WatchEvent> wait(int ms);

    /* Queued events, taken. */
    std::vector<WatchEvent> take();
    bool pending() const { return !queue_.empty(); }

    /* Milliseconds until the next look is due (0: now). */
    int nextLookMs() const;

    /* Change events, for an event loop to wait on; -1: none. */
    int eventFd() const { return usingEvents_ ? notifier_.fd() : -1; }
    /* Reads the waiting change events and looks at what they name. */
    void handleEvents();

    bool usingEvents() const { return usingEvents_; }
    std::uint64_t framesReported() const { return framesReported_; }
    std::uint64_t messagesReported() const { return messagesReported_; }
    std::uint64_t dropped() const { return dropped_; }
    const WatchConfig &config() const { return config_; }

private:
    struct Tracked {
        FileStamp seen;            /* at the last look */
        bool known = false;        /* seen has been filled */
        double changedAt = 0;      /* steady ms of the last change seen */
        bool finishedHint = false; /* closed or renamed in since */
        bool finished = false;     /* the writer was done at the last change */
        std::uint64_t reported = 0; /* frames of these contents reported */
        bool layoutKnown = false;
        FileStamp layoutStamp;
        DataLayout layout;
        std::uint64_t headerBytes = 0;
        std::string layoutError;
        std::string messaged;      /* the last message's key */
        double firstSeen = 0;
    };
    struct Watched {
        std::string path;          /* as given */
        std::string native;        /* the same in the system's encoding */
        bool folder = false;
        bool stack = false;        /* a file of headerless frames */
        bool present = true;
        int notifyId = -1;
        std::string notifyFolder;  /* the folder whose events are followed */
        std::map<std::string, Tracked> files; /* by name; "" for a file */
        std::string messaged;
    };

    void start(Watched &w);
    void attach(Watched &w);
    void lookAt(std::size_t index, bool everything);
    void lookAtFolder(std::size_t index);
    void check(std::size_t index, const std::string &name, Tracked &t);
    bool awaiting(const Tracked &t, bool stack) const;
    bool wanted(const std::string &name) const;
    std::string fileOf(const Watched &w, const std::string &name) const;
    void message(std::size_t index, Tracked *t, const std::string &path,
            const std::string &key, const std::string &text);
    bool settled(const Tracked &t, double now) const;
    bool pending(const Watched &w, const std::string &name, double now) const;
    bool earlierPending(const Watched &w, const std::string &name, double now) const;
    void checkInOrder(std::size_t index, const std::vector<std::string> &names, bool held);
    void queueBatch();
    void beginLook();

    Tcl_Interp *interp_;
    WatchConfig config_;
    ChangeNotifier notifier_;
    bool usingEvents_ = false;
    std::vector<Watched> watched_;
    std::vector<std::pair<std::size_t, std::string>> dirty_;
    std::vector<WatchEvent> batch_;
    std::deque<WatchEvent> queue_;
    double lastFullLook_ = 0;
    double lookSteady_ = 0, lookWall_ = 0; /* when the current look began */
    bool starting_ = false;   /* the first look: whole counts as done */
    bool holding_ = false;    /* frames of the file looked at wait (name order) */
    std::uint64_t framesReported_ = 0, messagesReported_ = 0, dropped_ = 0;
};

/* The stamp of a file by name; false with errno set when stat fails. */
bool statFile(const std::string &native, FileStamp *stamp, bool *regular);

/* Steady milliseconds, for settle times. */
double steadyMs();

#endif
