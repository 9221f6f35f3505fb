/*
 * harness.cpp --
 *
 *	Starts Tcl and Tk once per fuzzing process and loads the package the
 *	way Tcl does: quorix::base is registered as a static package (its
 *	objects are linked into the target, instrumented like the extension)
 *	and Quorixraw_Init requires it through the package mechanism.
 */

#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
// Declared by hand with C linkage so the names match the package entry points; the raw one is
// called directly during start-up, the two base ones are only handed to Tcl.
int Quorixraw_Init(Tcl_Interp *interp);
int Quorixbase_Init(Tcl_Interp *interp);
int Quorixbase_SafeInit(Tcl_Interp *interp);
}

namespace fuzz {
namespace {

// Null until LLVMFuzzerInitialize sets it; the helpers below use it without a check.
Tcl_Interp *theInterp = nullptr;
std::string scratch;

/* Option names as a script may spell them, a few abbreviated or unknown. */
const char *const kNames[] = {"-verbose", "-width", "-height", "-nchan",
    "-byteorder", "-scanorder", "-pixeltype", "-min", "-max", "-gamma",
    "-useheader", "-nomap", "-w", "-pix", "-bogus", ""};

/* Values by kind of option; the index of a name picks its table. */
const char *const kInts[] = {"0", "1", "2", "3", "7", "16", "255", "-1",
    "100000", "2147483647", "-2147483648", "99999999999", "abc", "0x10",
    " 5", ""};
const char *const kChannels[] = {"1", "3", "2", "4", "0", "5", "-1", "1000",
    "x"};
const char *const kByteOrders[] = {"Intel", "Motorola", "I", "M", "intel",
    "x", ""};
const char *const kScanOrders[] = {"TopDown", "BottomUp", "T", "B", "x", ""};
const char *const kPixelTypes[] = {"float", "short", "byte", "f", "s", "b",
    "int", ""};
const char *const kFloats[] = {"0", "1", "-1", "2.0", "0.5", "3", "255",
    "65535", "0.01", "100", "100.5", "nan", "inf", "-inf", "1e-30", "1e30",
    "1e-45", "1e39", "abc", ""};
const char *const kBools[] = {"0", "1", "true", "no", "2", "x", ""};

// The table's length is deduced from the array, so the modulo keeps each index in range: kChannels
// has 9 entries, so byte 10 picks index 1, "3". Adding an entry changes which value existing
// inputs select.
template <std::size_t N>
const char *pick(const char *const (&table)[N], std::uint8_t b) {
    return table[b % N];
}

// The case numbers are positions in kNames, so reordering that table means renumbering here. The
// abbreviations share their full option's table: 12 (-w) draws from kInts like -width, 13 (-pix)
// from kPixelTypes. Flags and unknown names fall to the booleans.
const char *valueFor(std::size_t name, std::uint8_t b) {
    switch (name) {
    case 1: case 2: case 12: return pick(kInts, b);
    case 3: return pick(kChannels, b);
    case 4: return pick(kByteOrders, b);
    case 5: return pick(kScanOrders, b);
    case 6: case 13: return pick(kPixelTypes, b);
    case 7: case 8: case 9: return pick(kFloats, b);
    default: return pick(kBools, b);
    }
}

} // namespace

Tcl_Interp *interp() { return theInterp; }

void fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "\n*** FUZZ INVARIANT BROKEN: %s\n%s\n", what,
            detail.c_str());
    // Aborting, rather than exiting, lets the fuzzer treat the current input as a crash and keep
    // it.
    std::abort();
}

std::string Input::bytes(std::size_t count) {
    // A request past the end is cut to what is left, so callers may get a shorter or empty string.
    if (count > n_) count = n_;
    std::string s(reinterpret_cast<const char *>(p_), count);
    p_ += count;
    n_ -= count;
    return s;
}

// The list is returned with no reference held; the caller must take one before use and drop it
// afterwards.
Tcl_Obj *formatFromInput(Input &in, std::string *text) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("raw", -1));
    int count = in.byte() % 6;
    for (int i = 0; i < count; ++i) {
        std::size_t name = in.byte() % (sizeof kNames / sizeof kNames[0]);
        std::uint8_t v = in.byte();
        Tcl_ListObjAppendElement(nullptr, list,
                Tcl_NewStringObj(kNames[name], -1));
        // Only the last option can lose its value, since an earlier gap would shift the following
        // name into its place. Elsewhere bytes from 0xF8 up act like 0xF0 to 0xF7 below.
        if (v >= 0xF8 && i == count - 1) {
            continue; /* an option without its value */
        }
        if (v >= 0xF0) {
            // The low three bits give the length, 0 to 7 bytes: 0xF3 takes three, 0xF0 gives an
            // empty value.
            std::string raw = in.bytes(v & 0x7);
            Tcl_ListObjAppendElement(nullptr, list,
                    Tcl_NewStringObj(raw.data(), static_cast<int>(raw.size())));
        } else {
            Tcl_ListObjAppendElement(nullptr, list,
                    Tcl_NewStringObj(valueFor(name, v), -1));
        }
    }
    if (text != nullptr) text->assign(Tcl_GetString(list));
    return list;
}

std::string base64Text(const std::string &bytes, bool lineBreaks) {
    Tcl_Obj *data = Tcl_NewByteArrayObj(
            reinterpret_cast<const unsigned char *>(bytes.data()),
            static_cast<int>(bytes.size()));
    Tcl_IncrRefCount(data);
    Tcl_Obj *cmd = Tcl_NewListObj(0, nullptr);
    // Evaluation needs a command object that the caller holds a reference to.
    Tcl_IncrRefCount(cmd);
    // A -maxlen of 0 turns line breaking off.
    const char *words[] = {"binary", "encode", "base64", "-maxlen",
        lineBreaks ? "60" : "0"};
    for (const char *w : words) {
        Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj(w, -1));
    }
    Tcl_ListObjAppendElement(nullptr, cmd, data);
    if (Tcl_EvalObjEx(theInterp, cmd, 0) != TCL_OK) {
        fail("binary encode base64", result());
    }
    // Copied before the reset, which lets go of the result object.
    std::string text = Tcl_GetString(Tcl_GetObjResult(theInterp));
    Tcl_DecrRefCount(cmd);
    Tcl_DecrRefCount(data);
    reset();
    return text;
}

const char *scratchPath() { return scratch.c_str(); }

Tcl_Channel openScratch(const std::string &bytes) {
    // Mode "wb" truncates, so nothing from a longer earlier input stays behind.
    FILE *f = std::fopen(scratch.c_str(), "wb");
    if (f == nullptr) fail("cannot write the scratch file", scratch);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // The channel is not registered with the interpreter, so closing it is up to the caller.
    Tcl_Channel chan = Tcl_OpenFileChannel(theInterp, scratch.c_str(), "r", 0);
    if (chan == nullptr) fail("cannot open the scratch file", result());
    // Binary translation stops Tcl from converting line ends or characters in the data.
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    return chan;
}

Tk_PhotoHandle freshPhoto() {
    // The catch covers the first call, when there is no fz to delete.
    eval("catch {image delete fz}; image create photo fz");
    Tk_PhotoHandle photo = Tk_FindPhoto(theInterp, "fz");
    if (photo == nullptr) fail("no photo fz");
    return photo;
}

// Copies the pixels out of Tk's block through its offsets into packed RGBA, so the result outlives
// later changes to the photo. Pixel (x, y) starts at (y * width + x) * 4: in a photo 5 wide, (2,
// 1) is at 28.
Snapshot snapshot(Tk_PhotoHandle photo) {
    Snapshot s;
    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(photo, &block);
    s.width = block.width;
    s.height = block.height;
    s.rgba.reserve(static_cast<std::size_t>(block.width) * block.height * 4);
    for (int y = 0; y < block.height; ++y) {
        const unsigned char *row = block.pixelPtr + y * block.pitch;
        for (int x = 0; x < block.width; ++x) {
            const unsigned char *p = row + x * block.pixelSize;
            for (int c = 0; c < 4; ++c) s.rgba.push_back(p[block.offset[c]]);
        }
    }
    return s;
}

std::string result() { return Tcl_GetStringResult(theInterp); }

void reset() { Tcl_ResetResult(theInterp); }

std::string eval(const std::string &script) {
    if (Tcl_EvalEx(theInterp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        fail("harness script failed", script + ": " + result());
    }
    std::string r = result();
    reset();
    return r;
}

// The limit counts input bytes, not output characters; an escaped byte takes up to four.
std::string show(const std::string &bytes, std::size_t max) {
    std::string out;
    char buf[8];
    for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
        // Unsigned, so that byte 0xFF prints as \xff and not as a sign-extended int.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (bytes.size() > max) out += "...";
    return out;
}

} // namespace fuzz

/* Runs once, before the first input. */
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    (void)argc;
    // Must come before the interpreter is created, as it also initializes the Tcl library.
    Tcl_FindExecutable((*argv)[0]);
    Tcl_Interp *in = Tcl_CreateInterp();
    if (Tcl_Init(in) != TCL_OK || Tk_Init(in) != TCL_OK) {
        std::fprintf(stderr, "fuzz harness: cannot start Tk (is DISPLAY set?): %s\n",
                Tcl_GetStringResult(in));
        std::exit(2);
    }
    // Set before the first eval, which works on this interpreter.
    fuzz::theInterp = in;
    fuzz::eval("wm withdraw .");
    // With a null interpreter the package is registered as available but not as loaded, so the
    // load command below still runs its init procedure.
    Tcl_StaticPackage(nullptr, "Quorixbase", Quorixbase_Init,
            Quorixbase_SafeInit);
    // The empty file name makes load look among the static packages. This must be in place before
    // Quorixraw_Init asks for the base package.
    fuzz::eval("package ifneeded quorix::base 1.3 {load {} Quorixbase}");
    if (Quorixraw_Init(in) != TCL_OK) {
        std::fprintf(stderr, "fuzz harness: cannot load quorix::raw: %s\n",
                Tcl_GetStringResult(in));
        std::exit(2);
    }
    fuzz::reset();
    const char *tmp = std::getenv("TMPDIR");
    // The process id keeps parallel fuzzing processes from overwriting each other's file.
    fuzz::scratch = std::string(tmp ? tmp : "/tmp") + "/quorix-fuzz-"
            + std::to_string(getpid()) + ".raw";
    std::atexit([] { std::remove(fuzz::scratch.c_str()); });
    /* The verbose report and statistics go to standard output: drop them. */
    if (std::getenv("QUORIX_FUZZ_STDOUT") == nullptr) {
        // Flushed first, or text already buffered would end up in /dev/null too. Standard error is
        // untouched, so failure messages still show.
        std::fflush(stdout);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            close(devnull);
        }
    }
    return 0;
}
