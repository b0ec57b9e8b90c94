// Win32 backend, paths: a name as the tool holds it (in the process code
// page) turned into the wide name that the file functions are given.
#include "win32_system.h"

#include <string>

namespace {

std::wstring widened(const char *text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

bool starts_with(const std::wstring &text, const wchar_t *start) { return text.rfind(start, 0) == 0; }

} // namespace

// A name whose full path fits MAX_PATH goes to the system as it was given,
// as the -A functions took it. A longer one fails there, with or without
// longPathAware in the manifest (that needs a system-wide setting too); its
// \\?\ form goes through. That form is taken as it is, without the system's
// reading of ".", "..", "/" and device names, so the full path is asked of
// GetFullPathNameW first, which reads them as for any name: a device name
// ("nul.txt", "COM1", in any folder) comes back as \\.\NUL, which is kept,
// and opens the device as the short name does; the rest is made absolute,
// with "." and ".." taken out and "/" turned into "\".
std::wstring system_path(const char *path) {
    std::wstring wide = widened(path);
    const DWORD needed = wide.empty() ? 0 : GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed <= MAX_PATH)
        return wide; // short, or no full path: the system says what it makes of the name
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return wide;
    full.resize(length);
    if (starts_with(full, L"\\\\.\\") || starts_with(full, L"\\\\?\\"))
        return full;
    if (starts_with(full, L"\\\\")) // \\server\share\...
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}
