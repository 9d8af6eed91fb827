#include "console.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

namespace {

HANDLE HandleOf(Stream s) { return GetStdHandle(s == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

}  // namespace

bool IsConsole(Stream s) {
    DWORD mode = 0;
    return GetConsoleMode(HandleOf(s), &mode) != 0;
}

void Write(Stream s, const std::wstring &text) {
    HANDLE h = HandleOf(s);
    if (h == NULL || h == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0, done = 0;
    // Bytes written to a console are read in its code page, which holds few of the
    // characters a file name can have; UTF-16 reaches it whole.
    if (GetConsoleMode(h, &mode)) {
        WriteConsoleW(h, text.data(), DWORD(text.size()), &done, NULL);
        return;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), NULL, 0, NULL, NULL);
    if (bytes <= 0) return;
    std::vector<char> utf8(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), bytes, NULL, NULL);
    WriteFile(h, utf8.data(), DWORD(bytes), &done, NULL);
}

void Print(Stream s, const wchar_t *fmt, ...) {
    std::vector<wchar_t> buf(1024);
    for (;;) {
        va_list ap;
        va_start(ap, fmt);
        int n = vswprintf(buf.data(), buf.size(), fmt, ap);
        va_end(ap);
        if (n >= 0) {
            Write(s, std::wstring(buf.data(), size_t(n)));
            return;
        }
        // vswprintf says only that the text did not fit.
        if (buf.size() >= (1u << 20)) return;
        buf.resize(buf.size() * 4);
    }
}
