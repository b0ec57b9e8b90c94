// What the Win32 backend's files share: a system function found by name at
// run time (so that it adds nothing to the executable's imports), the exact
// narrowing of a wide name, a name as the wide file functions take it, the
// console's input.
#pragma once

#include <string>

#include <windows.h>

template <class F>
F system_function(HMODULE module, const char *name) {
    return module != nullptr ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)))
                             : nullptr;
}

// The wide `text` in the process code page (ANSI, or UTF-8 under the
// manifest), exactly: false when a character has no exact form there (best
// fit would hand back another name; UTF-8 holds every character, but not a
// lone surrogate, which a Windows name may hold and which would come back
// as U+FFFD). With no `out`, only the test.
inline bool narrowed_exactly(const wchar_t *text, char *out, int capacity) {
    BOOL used_default = FALSE;
    constexpr DWORD err_invalid_chars = 0x80; // WC_ERR_INVALID_CHARS, Vista on; with UTF-8 only
    const bool utf8 = GetACP() == CP_UTF8;
    return WideCharToMultiByte(CP_ACP, utf8 ? err_invalid_chars : WC_NO_BEST_FIT_CHARS, text, -1, out, capacity,
                               nullptr, utf8 ? nullptr : &used_default) > 0 &&
           !used_default;
}

// `path` (in the process code page) for the wide file functions, long or
// not (win32_path.cpp); empty when it cannot be read.
std::wstring system_path(const char *path);

// The console's own input, whatever standard input is; INVALID_HANDLE_VALUE
// when the process has no console (a batch job, a service, Wine without one).
inline HANDLE open_console_input() {
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    DWORD mode;
    if (in != INVALID_HANDLE_VALUE && !GetConsoleMode(in, &mode)) {
        CloseHandle(in);
        in = INVALID_HANDLE_VALUE;
    }
    return in;
}
