/*
 * watch.cpp --
 *
 *	The watcher's looks: which files changed, which frames they now hold
 *	whole, and when a writer is done with them.
 */

#include "watch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

namespace {

/* The names the viewer opens when no pattern is given. */
const char *const kDefaultPatterns[] = {"*.raw"};

/* Endings that writers give to files they have not finished. */
const char *const kUnfinishedEndings[] = {".part", ".tmp", "~", ".partial", ".crdownload"};

std::string toUtf(const std::string &native) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_ExternalToUtfDString(nullptr, native.c_str(), static_cast<Tcl_Size>(native.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

std::string toNative(const std::string &utf) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_UtfToExternalDString(nullptr, utf.c_str(), static_cast<Tcl_Size>(utf.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

bool endsWithNoCase(const std::string &s, const char *end) {
    std::size_t n = std::strlen(end);
    return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, end, n) == 0;
}

double wallMs() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(
            system_clock::now().time_since_epoch()).count()) / 1000.0;
}

/* Frames whose bytes the data holds: all of a stack file, at most images otherwise. */
std::uint64_t wholeFrames(const DataLayout &l, bool unbounded) {
    if (l.imageBytes == 0 || l.foundBytes < l.offset + l.imageBytes) return 0;
    std::uint64_t n = 1 + (l.foundBytes - l.offset - l.imageBytes) / (l.imageBytes + l.gap);
    return unbounded ? n : std::min(n, l.images);
}

std::string plural(std::uint64_t n, const char *word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

} // namespace

double steadyMs() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(
            steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

bool statFile(const std::string &native, FileStamp *stamp, bool *regular) {
    struct stat st;
    if (stat(native.c_str(), &st) != 0) return false;
    stamp->dev = st.st_dev;
    stamp->ino = st.st_ino;
    stamp->size = static_cast<std::uint64_t>(st.st_size);
    statTimes(st, &stamp->mtimeNs, &stamp->ctimeNs);
    *regular = S_ISREG(st.st_mode);
    return true;
}

Watcher::Watcher(Tcl_Interp *interp, WatchConfig config)
        : interp_(interp), config_(std::move(config)) {
    if (config_.settleMs < 0) config_.settleMs = std::min(100, config_.pollMs);
    usingEvents_ = config_.events && notifier_.available();
    for (const std::string &p : config_.paths) {
        Watched w;
        w.path = p;
        watched_.push_back(std::move(w));
    }
    for (Watched &w : watched_) start(w);
    batch_.clear();
    lastFullLook_ = steadyMs();
}

/* The first look at a path: what it is, and what of it counts as seen. */
void Watcher::start(Watched &w) {
    struct stat st;
    std::string native = toNative(w.path);
    w.folder = stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    w.stack = !w.folder && !config_.opts.format.useHeader;
    attach(w);
    std::size_t index = static_cast<std::size_t>(&w - watched_.data());
    /*
     * Unless all is asked for, whatever is whole now counts as there
     * before, settled or not; what changes later is new.
     */
    starting_ = config_.existing != WatchConfig::Existing::All;
    beginLook();
    lookAt(index, true);
    starting_ = false;
    /* What is already whole counts as reported, but for what is asked. */
    auto existing = config_.existing;
    std::vector<WatchEvent> kept;
    if (existing == WatchConfig::Existing::All) {
        for (WatchEvent &e : batch_) {
            if (e.frame) kept.push_back(e);
        }
    } else if (existing == WatchConfig::Existing::Newest && !batch_.empty()) {
        auto newest = std::max_element(batch_.begin(), batch_.end(),
                [](const WatchEvent &a, const WatchEvent &b) {
                    if (!a.frame || !b.frame) return !a.frame && b.frame;
                    if (a.stamp.mtimeNs != b.stamp.mtimeNs) return a.stamp.mtimeNs < b.stamp.mtimeNs;
                    if (a.path != b.path) return a.path < b.path;
                    return a.image < b.image;
                });
        if (newest->frame) {
            Tracked &t = w.files[newest->name];
            if (settled(t, steadyMs())) {
                kept.push_back(*newest);
            } else {
                /* Still being written: reported once it has settled. */
                t.reported = std::min(t.reported, newest->image);
            }
        }
    }
    for (WatchEvent &e : batch_) {
        if (!e.frame) kept.push_back(e);
    }
    batch_ = std::move(kept);
    queueBatch();
}

/* Follows the change events of the path's folder (a file's own folder). */
void Watcher::attach(Watched &w) {
    if (!usingEvents_ || w.notifyId >= 0) return;
    std::string folder = w.folder ? w.path : w.path.substr(0, w.path.find_last_of('/') + 1);
    if (folder.empty()) folder = ".";
    w.notifyFolder = folder;
    w.notifyId = notifier_.addFolder(toNative(folder));
}

bool Watcher::wanted(const std::string &name) const {
    if (name.empty() || name[0] == '.') return false;
    for (const char *end : kUnfinishedEndings) {
        if (endsWithNoCase(name, end)) return false;
    }
    std::string utf = toUtf(name);
    if (config_.patterns.empty()) {
        /* Data without a header has no name of its own: any name will do. */
        if (!config_.opts.format.useHeader) return true;
        for (const char *p : kDefaultPatterns) {
            if (Tcl_StringCaseMatch(utf.c_str(), p, 1)) return true;
        }
        return false;
    }
    for (const std::string &p : config_.patterns) {
        if (Tcl_StringCaseMatch(utf.c_str(), p.c_str(), config_.patternNoCase)) return true;
    }
    return false;
}

std::string Watcher::fileOf(const Watched &w, const std::string &name) const {
    if (!w.folder) return w.path;
    std::string base = w.path;
    if (base.empty() || base.back() != '/') base += '/';
    return base + toUtf(name);
}

void Watcher::message(std::size_t index, Tracked *t, const std::string &path,
        const std::string &key, const std::string &text) {
    std::string &last = t != nullptr ? t->messaged : watched_[index].messaged;
    if (last == key) return;
    last = key;
    WatchEvent e;
    e.source = index;
    e.path = path;
    e.text = text;
    e.time = wallMs();
    batch_.push_back(std::move(e));
}

bool Watcher::settled(const Tracked &t, double now) const {
    return starting_ || t.finished || now - t.changedAt >= config_.settleMs;
}

/* Whether a folder's file still has frames to come and is being written. */
bool Watcher::pending(const Watched &w, const std::string &name, double now) const {
    auto it = w.files.find(name);
    return it != w.files.end() && awaiting(it->second, w.stack) && !settled(it->second, now);
}

/* Whether a file of a name before NAME is still being written. */
bool Watcher::earlierPending(const Watched &w, const std::string &name, double now) const {
    if (!w.folder || config_.byArrival) return false;
    for (auto it = w.files.begin(); it != w.files.end() && it->first < name; ++it) {
        if (awaiting(it->second, w.stack) && !settled(it->second, now)) return true;
    }
    return false;
}

/*
 * Looks at a folder's files, NAMES in ascending order.  In name order a
 * file's frames wait while a file of an earlier name (HELD: one before
 * NAMES) is still being written, so that frames come in name order across
 * looks too, whatever the files' times say.
 */
void Watcher::checkInOrder(std::size_t index, const std::vector<std::string> &names, bool held) {
    Watched &w = watched_[index];
    const bool ordered = w.folder && !config_.byArrival;
    for (const std::string &name : names) {
        holding_ = ordered && held;
        check(index, name, w.files[name]);
        holding_ = false;
        if (ordered && pending(w, name, steadyMs())) held = true;
    }
}

void Watcher::lookAt(std::size_t index, bool everything) {
    Watched &w = watched_[index];
    if (!w.folder && w.files[""].seen.size == 0) {
        /* A path that did not exist at first may turn out to be a folder. */
        struct stat st;
        if (stat(toNative(w.path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (w.notifyId >= 0) notifier_.removeFolder(w.notifyId);
            w.notifyId = -1;
            w.folder = true;
            w.stack = false;
            w.files.clear();
            attach(w);
            everything = true;
        }
    }
    if (w.folder) {
        if (everything) {
            lookAtFolder(index);
            return;
        }
    }
    if (!w.folder) {
        check(index, "", w.files[""]);
    }
}

void Watcher::lookAtFolder(std::size_t index) {
    Watched &w = watched_[index];
    std::string native = toNative(w.path);
    DIR *dir = opendir(native.c_str());
    if (dir == nullptr) {
        if (w.present) {
            int err = errno;
            w.present = false;
            w.files.clear();
            message(index, nullptr, w.path, "folder",
                    w.path + ": " + (err == ENOENT ? "the folder was removed"
                            : std::string(Tcl_ErrnoMsg(err)))
                    + "; watching for it to come back");
            if (w.notifyId >= 0) notifier_.removeFolder(w.notifyId);
            w.notifyId = -1;
        }
        return;
    }
    if (!w.present) {
        w.present = true;
        w.messaged.clear();
    }
    attach(w);
    std::vector<std::string> names;
    while (struct dirent *d = readdir(dir)) {
        std::string name = d->d_name;
        if (w.files.count(name) || wanted(name)) names.push_back(std::move(name));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    checkInOrder(index, names, false);
    /* Files that went away since the last look. */
    std::vector<std::string> gone;
    for (auto &entry : w.files) {
        if (!std::binary_search(names.begin(), names.end(), entry.first)) gone.push_back(entry.first);
    }
    for (const std::string &name : gone) check(index, name, w.files[name]);
}

/*
 * Looks at one file: a change resets its settle time; frames that are
 * whole and done are queued; a file that stays short, went away or
 * cannot be read gives one message.
 */
void Watcher::check(std::size_t index, const std::string &name, Tracked &t) {
    Watched &w = watched_[index];
    if (w.native.empty()) w.native = toNative(w.path);
    std::string native = w.folder ? w.native + "/" + name : w.native;
    double now = lookSteady_;
    FileStamp s;
    bool regular = false;
    bool found = statFile(native, &s, &regular);
    int statError = found ? 0 : errno;
    /* What is unchanged and has nothing to report costs one stat. */
    if (found && regular && t.known && s.sameContents(t.seen) && s.ctimeNs == t.seen.ctimeNs
            && !t.finishedHint && !awaiting(t, w.stack)) {
        return;
    }
    std::string path = fileOf(w, name);
    if (!found) {
        int err = statError;
        if (err == ENOENT) {
            bool unread = t.known && t.seen.size > 0 && t.reported == 0;
            if (unread) {
                message(index, &t, path, "gone", path + ": removed before it was complete; skipped");
            }
            if (w.folder) {
                w.files.erase(name);
            } else {
                t = Tracked();
                t.messaged = unread ? "gone" : "";
            }
            return;
        }
        message(index, &t, path, "stat " + std::to_string(err),
                path + ": " + Tcl_ErrnoMsg(err) + "; skipped");
        return;
    }
    if (!regular) {
        message(index, &t, path, "notfile", path + ": not a regular file; skipped");
        return;
    }
    if (!t.known) t.firstSeen = now;
    if (!t.known || !s.sameContents(t.seen) || s.ctimeNs != t.seen.ctimeNs) {
        bool fresh = !t.known || !s.sameFile(t.seen) || s.size < t.seen.size;
        bool rewritten = t.known && s.sameFile(t.seen) && s.size == t.seen.size
                && s.mtimeNs != t.seen.mtimeNs;
        if (fresh) {
            t.reported = 0;
        } else if (rewritten && t.reported > 0) {
            /* Written over in place: its last frame is new again. */
            t.reported--;
        }
        if (!t.known) {
            /* First seen: as settled as its time of change says. */
            double age = lookWall_ - static_cast<double>(s.mtimeNs) / 1e6;
            t.changedAt = now - std::max(0.0, age);
            t.finished = t.finishedHint;
        } else if (!s.sameContents(t.seen)) {
            t.changedAt = now;
            t.finished = t.finishedHint;
            if (fresh || rewritten) t.messaged.clear();
        }
        t.seen = s;
        t.known = true;
    } else if (t.finishedHint) {
        t.finished = true;
    }
    t.finishedHint = false;
    if (!t.layoutKnown || !s.sameContents(t.layoutStamp) || s.ctimeNs != t.layoutStamp.ctimeNs) {
        Source source;
        Tcl_Obj *pathObj = Tcl_NewStringObj(path.c_str(), static_cast<Tcl_Size>(path.size()));
        Tcl_IncrRefCount(pathObj);
        ToolOptions opts = config_.opts;
        if (w.stack) opts.images = 1;
        t.layoutKnown = true;
        t.layoutStamp = s;
        if (source.open(interp_, pathObj, false, opts, &t.layout) == TCL_OK) {
            t.layoutError.clear();
            t.headerBytes = source.headerBytes();
        } else {
            t.layoutError = Tcl_GetString(Tcl_GetObjResult(interp_));
            if (t.layoutError.empty()) t.layoutError = "cannot read \"" + path + "\"";
        }
        Tcl_DecrRefCount(pathObj);
        Tcl_ResetResult(interp_);
    }
    bool done = settled(t, now) && !holding_;
    /* Messages only for what stopped changing, even at the first look. */
    bool still = t.finished || now - t.changedAt >= config_.settleMs;
    if (!t.layoutError.empty()) {
        /* A header that is not all there yet reads as an error too. */
        if (still) message(index, &t, path, "layout", t.layoutError + "; skipped");
        return;
    }
    const DataLayout &l = t.layout;
    std::uint64_t frames = wholeFrames(l, w.stack);
    while (t.reported < frames) {
        std::uint64_t k = t.reported;
        std::uint64_t end = l.imageStart(k) + l.imageBytes;
        /* A stack's frame is done once the next one has begun. */
        if (!(done || (w.stack && l.foundBytes > end))) break;
        WatchEvent e;
        e.frame = true;
        e.source = index;
        e.path = path;
        e.name = name;
        e.image = k;
        e.start = l.imageStart(k);
        e.stack = w.stack;
        e.stamp = s;
        e.layout = l;
        e.headerBytes = t.headerBytes;
        e.time = wallMs();
        batch_.push_back(std::move(e));
        t.reported++;
    }
    if (still && frames == 0 && l.foundBytes < l.expectedBytes) {
        message(index, &t, path, "short",
                path + ": short by " + plural(l.expectedBytes - l.foundBytes, "byte")
                + "; skipped until it is complete");
    }
}

/* Whether a file will have news once it has settled. */
bool Watcher::awaiting(const Tracked &t, bool stack) const {
    if (!t.known) return false;
    if (!t.layoutError.empty()) return t.messaged != "layout";
    std::uint64_t frames = wholeFrames(t.layout, stack);
    return t.reported < frames || (frames == 0 && t.messaged != "short");
}

void Watcher::queueBatch() {
    if (batch_.empty()) return;
    std::stable_sort(batch_.begin(), batch_.end(), [this](const WatchEvent &a, const WatchEvent &b) {
        if (config_.byArrival && a.stamp.mtimeNs != b.stamp.mtimeNs && a.frame && b.frame) {
            return a.stamp.mtimeNs < b.stamp.mtimeNs;
        }
        if (a.path != b.path) return a.path < b.path;
        return a.image < b.image;
    });
    for (WatchEvent &e : batch_) {
        if (e.frame) {
            framesReported_++;
        } else {
            messagesReported_++;
        }
        queue_.push_back(std::move(e));
    }
    batch_.clear();
    /* A caller that does not keep up loses the oldest frames, counted. */
    while (queue_.size() > config_.maxQueued) {
        if (queue_.front().frame) dropped_++;
        queue_.pop_front();
    }
}

/*
 * One moment for a whole look: files whose times of change are in order
 * settle in that order, however long the look takes.
 */
void Watcher::beginLook() {
    lookSteady_ = steadyMs();
    lookWall_ = wallMs();
}

void Watcher::look(bool everything) {
    beginLook();
    double now = lookSteady_;
    if (!everything && now - lastFullLook_ >= config_.pollMs) everything = true;
    if (everything) {
        lastFullLook_ = now;
        dirty_.clear();
        for (std::size_t i = 0; i < watched_.size(); i++) lookAt(i, true);
    } else {
        auto dirty = std::move(dirty_);
        dirty_.clear();
        std::sort(dirty.begin(), dirty.end());
        dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
        for (auto &d : dirty) {
            Watched &w = watched_[d.first];
            if (w.folder) {
                if (d.second.empty()) {
                    lookAtFolder(d.first);
                } else if (wanted(d.second)) {
                    checkInOrder(d.first, {d.second}, earlierPending(w, d.second, now));
                }
            } else {
                lookAt(d.first, false);
            }
        }
        /* Files waiting for their settle time, in name order up to the
         * first one still being written where frames come in name order. */
        for (std::size_t i = 0; i < watched_.size(); i++) {
            const Watched &w = watched_[i];
            const bool ordered = w.folder && !config_.byArrival;
            std::vector<std::string> due;
            for (auto &entry : w.files) {
                if (!awaiting(entry.second, w.stack)) continue;
                if (settled(entry.second, now)) {
                    due.push_back(entry.first);
                } else if (ordered) {
                    break;
                }
            }
            checkInOrder(i, due, false);
        }
    }
    queueBatch();
}

void Watcher::handleEvents() {
    if (!usingEvents_) return;
    for (FolderEvent &e : notifier_.drain()) {
        for (std::size_t i = 0; i < watched_.size(); i++) {
            Watched &w = watched_[i];
            if (e.folder >= 0 && e.folder != w.notifyId) continue;
            if (e.folder < 0 || e.gone) {
                if (e.gone) w.notifyId = -1;
                dirty_.emplace_back(i, std::string());
                continue;
            }
            std::string name = e.name;
            if (!w.folder) {
                std::string base = toNative(w.path.substr(w.path.find_last_of('/') + 1));
                if (name != base) continue;
                name.clear();
            }
            if (e.finished) {
                auto it = w.files.find(name);
                if (it != w.files.end()) {
                    it->second.finishedHint = true;
                } else if (w.folder && wanted(name)) {
                    w.files[name].finishedHint = true;
                }
            }
            dirty_.emplace_back(i, name);
        }
    }
    look(false);
}

int Watcher::nextLookMs() const {
    double now = steadyMs();
    double due = lastFullLook_ + config_.pollMs;
    for (std::size_t i = 0; i < watched_.size(); i++) {
        const Watched &w = watched_[i];
        for (const auto &entry : w.files) {
            if (!awaiting(entry.second, w.stack)) continue;
            due = std::min(due, entry.second.finished ? now
                    : entry.second.changedAt + config_.settleMs);
            /* Later names wait for this one, in name order. */
            if (w.folder && !config_.byArrival && !settled(entry.second, now)) break;
        }
    }
    double wait = due - now;
    return wait <= 0 ? 0 : static_cast<int>(wait + 0.999);
}

std::vector<WatchEvent> Watcher::take() {
    std::vector<WatchEvent> out(std::make_move_iterator(queue_.begin()),
            std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
}

std::vector<WatchEvent> Watcher::wait(int ms) {
    double until = steadyMs() + std::max(0, ms);
    /*
     * Events that wait are read first, and the last look comes after the
     * time is up, so that however late this process runs, what changed
     * before the call is looked at.
     */
    handleEvents();
    for (;;) {
        look(false);
        if (!queue_.empty()) break;
        double left = until - steadyMs();
        if (left <= 0) break;
        int slice = std::min(static_cast<int>(left + 0.999), nextLookMs());
        if (usingEvents_) {
            if (notifier_.wait(slice)) handleEvents();
        } else if (slice > 0) {
            usleep(static_cast<useconds_t>(slice) * 1000);
        }
    }
    return take();
}
