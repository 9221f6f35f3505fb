/*
 * widepath_win32.cpp --
 *
 *	UTF-8 file names made into the UTF-16 ones of the Windows calls.
 */

#include "widepath.h"

#include <windows.h>

#include <cstring>

// Builds the name in the caller's buffer in one pass: choose a prefix, convert the rest,
// terminate, turn the slashes. widePath wraps it with a buffer of its own, so both give identical
// names. utf8Of goes the other way and leaves any prefix in place.
bool widePathInto(const char *utf8, wchar_t *out, std::size_t size) {
    static const wchar_t kLong[] = L"\\\\?\\";
    static const wchar_t kUnc[] = L"\\\\?\\UNC\\";
    std::size_t len = std::strlen(utf8);
    bool drive = len >= 3 && utf8[1] == ':' && (utf8[2] == '/' || utf8[2] == '\\');
    bool share = len >= 3 && (utf8[0] == '/' || utf8[0] == '\\')
            && (utf8[1] == '/' || utf8[1] == '\\') && utf8[2] != '?' && utf8[2] != '.';
    const wchar_t *prefix = drive ? kLong : share ? kUnc : L"";
    // The share's own two slashes give way to the prefix: //srv/a becomes \\?\UNC\srv\a.
    std::size_t skip = share ? 2 : 0;
    std::size_t lead = std::wcslen(prefix);
    if (size <= lead || len - skip > static_cast<std::size_t>(INT32_MAX)) return false;
    std::wmemcpy(out, prefix, lead);
    int room = static_cast<int>(size - lead < INT32_MAX ? size - lead : INT32_MAX);
    int n = len == skip ? 0 : MultiByteToWideChar(CP_UTF8, 0, utf8 + skip,
            static_cast<int>(len - skip), out + lead, room - 1);
    if (len != skip && n == 0) return false;
    out[lead + static_cast<std::size_t>(n)] = L'\0';
    // Windows doesn't convert slashes itself after \\?\, so it must happen here.
    for (wchar_t *p = out + lead; *p != L'\0'; p++) {
        if (*p == L'/') *p = L'\\';
    }
    return true;
}

std::wstring widePath(const char *utf8) {
    /* UTF-16 takes no more units than UTF-8 takes bytes */
    std::wstring out(std::strlen(utf8) + 16, L'\0');
    // Failure gives an empty string, as an empty name does.
    if (!widePathInto(utf8, &out[0], out.size())) return std::wstring();
    out.resize(std::wcslen(out.c_str()));
    return out;
}

std::string utf8Of(const wchar_t *wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator, so 1 means empty text and 0 failure.
    if (n <= 1) return std::string();
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}
