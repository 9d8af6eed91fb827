// The path that CreateFileW and the other file calls of Windows take for a name: one
// rule for the library and for the host program beside it, which open the same names.
#ifndef SARVEL_DECODELIB_CORE_LONG_PATH_H
#define SARVEL_DECODELIB_CORE_LONG_PATH_H

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#include <string>

namespace sarvel {

// The file calls take a path of MAX_PATH characters or more only in its \\?\ form, which
// they use as it stands: no relative parts, no "..", no forward slashes. So a long path
// is made whole first, then marked. Shorter paths, and paths already in a form of their
// own (\\?\, \\.\), are passed on unchanged.
inline std::wstring long_path_form(const wchar_t *path) {
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) return path;
    DWORD n = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path, DWORD(full.size()), &full[0], nullptr);
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    if (full.size() < MAX_PATH) return path;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace sarvel

#endif

#endif
