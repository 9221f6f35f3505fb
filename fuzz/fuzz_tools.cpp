/*
 * fuzz_tools.cpp --
 *
 *	The tools' library on arbitrary bytes: inspect a file and the same
 *	bytes as data, open the file and run every subcommand of the held
 *	image, with an option list that mixes the format's options and the
 *	layout options of headerless data.
 *
 *	Input: a flags byte (shrink factor, shrink mode, which subcommands),
 *	an option count byte and two bytes per option (name, value), then the
 *	data.
 *
 *	Checked beyond the sanitizers:
 *	- every error is one line with an error code of its own kind;
 *	- a file and the same bytes as data inspect alike (where the object
 *	  reader takes the bytes as they stand);
 *	- the held image's info and, for a single image, its statistics are
 *	  inspect's;
 *	- for layouts that the format reads itself, put gives the pixels of
 *	  image create photo -file with the same options;
 *	- export to PGM/PPM gives put's pixels, and to 16-bit PNG and float
 *	  TIFF succeeds;
 *	- no held image outlives its close.
 */

#include <string>

#include "commands.h"
#include "harness.h"

namespace {

const char *const kNames[] = {"-useheader", "-width", "-height", "-nchan",
    "-byteorder", "-scanorder", "-pixeltype", "-min", "-max", "-gamma",
    "-nomap", "-offset", "-sampletype", "-images", "-gap", "-o", "-bogus"};
const char *const kInts[] = {"0", "1", "2", "3", "4", "5", "7", "16", "-1",
    "100000", "2147483647", "abc", "0x10", ""};
const char *const kBools[] = {"0", "1", "0", "true", "x"};
const char *const kOrders[] = {"Intel", "Motorola", "M", "x"};
const char *const kScans[] = {"TopDown", "BottomUp", "B"};
const char *const kPixels[] = {"float", "short", "byte", "f", "int"};
const char *const kFloats[] = {"0", "1", "-1", "2.2", "0.5", "255", "65535",
    "0.01", "100", "nan", "1e30", "abc"};
const char *const kTypes[] = {"int8", "uint8", "int16", "uint16", "int32",
    "uint32", "float32", "float64", "byte", "short", "float", "int64"};

template <std::size_t N>
const char *pick(const char *const (&table)[N], std::uint8_t b) {
    return table[b % N];
}

const char *valueFor(std::size_t name, std::uint8_t b) {
    switch (name) {
    case 0: case 10: return pick(kBools, b);
    case 4: return pick(kOrders, b);
    case 5: return pick(kScans, b);
    case 6: return pick(kPixels, b);
    case 7: case 8: case 9: return pick(kFloats, b);
    case 12: return pick(kTypes, b);
    default: return pick(kInts, b);
    }
}

Tcl_Obj *optionsFromInput(fuzz::Input &in) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    int count = in.byte() % 7;
    for (int i = 0; i < count; ++i) {
        std::size_t name = in.byte() % (sizeof kNames / sizeof kNames[0]);
        std::uint8_t v = in.byte();
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(kNames[name], -1));
        if (v >= 0xFC && i == count - 1) continue; /* no value */
        Tcl_ListObjAppendElement(nullptr, list,
                Tcl_NewStringObj(valueFor(name, v), -1));
    }
    return list;
}

struct Result {
    int rc;
    std::string text;
    std::string code;
};

/* Evaluates a command given as a list; checks the error's form. */
Result run(Tcl_Obj *cmd) {
    Tcl_Interp *interp = fuzz::interp();
    Tcl_IncrRefCount(cmd);
    Result r;
    r.rc = Tcl_EvalObjEx(interp, cmd, TCL_EVAL_GLOBAL);
    r.text = fuzz::result();
    if (r.rc != TCL_OK) {
        Tcl_Obj *opts = Tcl_GetReturnOptions(interp, r.rc);
        Tcl_IncrRefCount(opts);
        Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
        Tcl_Obj *code = nullptr;
        Tcl_IncrRefCount(key);
        Tcl_DictObjGet(nullptr, opts, key, &code);
        r.code = code ? Tcl_GetString(code) : "";
        Tcl_DecrRefCount(key);
        Tcl_DecrRefCount(opts);
        if (r.text.empty() || r.text.find('\n') != std::string::npos) {
            fuzz::fail("error message not one line", Tcl_GetString(cmd) + std::string(": ") + r.text);
        }
        if (r.code.rfind("QUORIX ", 0) != 0 && r.code.rfind("TCL ", 0) != 0) {
            fuzz::fail("error without a code of its kind", Tcl_GetString(cmd)
                    + std::string(": ") + r.text + " {" + r.code + "}");
        }
    }
    Tcl_DecrRefCount(cmd);
    fuzz::reset();
    return r;
}

Tcl_Obj *words(std::initializer_list<Tcl_Obj *> items) {
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (Tcl_Obj *o : items) Tcl_ListObjAppendElement(nullptr, list, o);
    return list;
}

Tcl_Obj *str(const std::string &s) {
    return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

/* The dict text of a Tcl script's result; a failure is a finding. */
std::string evalText(const std::string &script) {
    return fuzz::eval(script);
}

bool ready = false;

bool hasNonBase64(const std::string &data) {
    for (unsigned char c : data) {
        bool text = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '='
                || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'
                || c == '\f';
        if (!text) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    Tcl_Interp *interp = fuzz::interp();
    if (!ready) {
        fuzz::eval("namespace eval ::quorix::tools {}");
        createFileCommands(interp);
        ready = true;
    }
    fuzz::Input in(bytes, size);
    std::uint8_t flags = in.byte();
    Tcl_Obj *opts = optionsFromInput(in);
    Tcl_IncrRefCount(opts);
    std::string data = in.rest();
    Tcl_Close(nullptr, fuzz::openScratch(data));
    std::string path = fuzz::scratchPath();

    Tcl_SetVar2Ex(interp, "::fz_opts", nullptr, opts, 0);
    Tcl_SetVar2Ex(interp, "::fz_path", nullptr, str(path), 0);
    Tcl_SetVar2Ex(interp, "::fz_data", nullptr, Tcl_NewByteArrayObj(
            reinterpret_cast<const unsigned char *>(data.data()),
            static_cast<int>(data.size())), 0);

    Result parsed = run(words({str("quorix::tools::options"), opts}));
    Result file = run(words({str("quorix::tools::inspect"), str(path), opts}));
    Result asData = run(Tcl_NewStringObj(
            "quorix::tools::inspect -data $::fz_data $::fz_opts", -1));
    bool useHeader = parsed.rc == TCL_OK
            && evalText("dict get [quorix::tools::options $::fz_opts] useheader") == "1";
    /*
     * Data is taken as the bytes it holds when it begins a header, or,
     * headerless, when it is as long as described or holds a byte that
     * base64 text cannot.
     */
    bool asBytes = useHeader ? !data.empty() && data[0] == 'M'
            : file.rc != TCL_OK || hasNonBase64(data)
              || evalText("dict get [quorix::tools::inspect $::fz_path $::fz_opts"
                          " -percentiles {}] expected_bytes") == std::to_string(data.size());
    if (parsed.rc == TCL_OK && asBytes) {
        std::string fileText = file.text;
        for (std::size_t at; (at = fileText.find(path)) != std::string::npos;) {
            fileText.replace(at, path.size(), "data");
        }
        if (file.rc != asData.rc || fileText != asData.text || file.code != asData.code) {
            fuzz::fail("file and data inspect differently",
                    "file: " + fileText + " {" + file.code + "}\ndata: " + asData.text
                    + " {" + asData.code + "}\noptions: " + Tcl_GetString(opts));
        }
    }

    Result opened = run(words({str("quorix::tools::open"), str(path), opts}));
    if ((opened.rc == TCL_OK) != (file.rc == TCL_OK)) {
        fuzz::fail("open and inspect disagree", opened.text + " / " + file.text);
    }
    if (opened.rc == TCL_OK) {
        Tcl_SetVar2Ex(interp, "::fz_h", nullptr, str(opened.text), 0);
        std::string same = evalText(
                "set d [quorix::tools::inspect $::fz_path $::fz_opts];"
                "set i [$::fz_h info];"
                "expr {[dict remove $d stats] eq $i"
                " && ([dict get $i images] > 1 || [dict get $d stats] eq [$::fz_h stats])}");
        if (same != "1") fuzz::fail("held image and inspect disagree", path);
        int k = 1 + (flags & 3);
        std::string mode = (flags & 4) ? "sample" : "mean";
        evalText("catch {image delete fzp}; image create photo fzp");
        std::string script =
                "set i [$::fz_h info]; set w [dict get $i width]; set h [dict get $i height];"
                "set last [expr {[dict get $i images] - 1}];"
                "list [$::fz_h sample [expr {$w - 1}] [expr {$h - 1}] -image $last]"
                " [$::fz_h histogram -bins 7 -region {0 0 64 64}]"
                " [$::fz_h percentile {0 50 99.9} -region {1 1 50 50}]"
                " [$::fz_h stats -image $last -region {0 0 32 32} -percentiles {10}]"
                " [$::fz_h profile 0 0 [expr {min($w - 1, 300)}] [expr {min($h - 1, 300)}]]"
                " [$::fz_h put fzp -region {0 0 64 64} -shrink " + std::to_string(k)
                + " -shrinkmode " + mode + " -image $last -gamma 1.5]";
        Result sub = run(Tcl_NewStringObj(script.c_str(), -1));
        if (sub.rc != TCL_OK) fuzz::fail("a subcommand failed on an open image", sub.text);
        /* export of the same pixels: the PGM/PPM file holds put's pixels;
           16-bit PNG and float TIFF files are written. */
        std::string exportArgs = "-region {0 0 64 64} -shrink " + std::to_string(k)
                + " -shrinkmode " + mode + " -image [expr {[dict get [$::fz_h info] images] - 1}]"
                " -gamma 1.5";
        std::string exported = evalText(
                "set out $::fz_path.out; set e [$::fz_h export $out -kind pnm " + exportArgs + "];"
                "set f [open $out rb]; set d [read $f]; close $f;"
                "regexp {^P([56])\n(\\d+) (\\d+)\n255\n} $d head kind w h;"
                "binary scan [string range $d [string length $head] end] cu* v;"
                "set want {}; foreach row [fzp data] { foreach c $row {"
                " scan $c #%2x%2x%2x r g b;"
                " if {$kind == 5} { lappend want $r } else { lappend want $r $g $b } } };"
                "$::fz_h export $out -kind png -depth 16 " + exportArgs + ";"
                "$::fz_h export $out -kind tiff -depth 32 " + exportArgs + ";"
                "file delete $out;"
                "expr {$w == [image width fzp] && $h == [image height fzp] && $v eq $want}");
        if (exported != "1") {
            fuzz::fail("export differs from put", std::string("options: ") + Tcl_GetString(opts));
        }
        /* The format's own pixels, where the format reads the layout. */
        std::string formatReads = evalText(
                "set i [$::fz_h info];"
                "expr {[dict get $i sampletype] in {uint8 uint16 float32}"
                " && [dict get $i offset] == 0 && [dict get $i images] == 1"
                " && [dict get $i width] * [dict get $i height] <= 65536}");
        if (formatReads == "1") {
            std::string verdict = evalText(
                    "image delete fzp; image create photo fzp; $::fz_h put fzp;"
                    "if {[catch {image create photo fzr -file $::fz_path"
                    " -format [list raw {*}$::fz_opts]}]} { set r skip } else {"
                    " set r [expr {[fzr data] eq [fzp data]}]; image delete fzr };"
                    "set r");
            if (verdict == "0") {
                fuzz::fail("put differs from the format's reading",
                        std::string("options: ") + Tcl_GetString(opts));
            }
        }
        evalText("$::fz_h close; image delete fzp");
    }
    if (evalText("info commands ::quorix::tools::held*") != "") {
        fuzz::fail("a held image outlived its close");
    }
    Tcl_DecrRefCount(opts);
    return 0;
}
