// Win32 backend, the console: names in the console's code page, the
// question's copy on the console, box drawing, key reading and the retry
// wait.
#include "platform.h"
#include "win32_system.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>
#include <conio.h>

namespace {

bool is_console(HANDLE h) {
    DWORD mode;
    return GetConsoleMode(h, &mode) != 0;
}

bool is_console(DWORD which) { return is_console(GetStdHandle(which)); }

std::wstring widened(const std::string &text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// `text` (in the process code page) in the console's output code page,
// which is not the process's (the OEM one by default, and under the
// manifest the process's is UTF-8): false when a character is not there,
// which the console would show as "?" or as a look-alike.
bool in_console_code_page(const std::string &text, std::string *bytes) {
    const UINT shown_in = GetConsoleOutputCP();
    if (shown_in == 0 || shown_in == GetACP()) {
        *bytes = text;
        return true;
    }
    const std::wstring wide = widened(text);
    BOOL used_default = FALSE;
    const DWORD flags = shown_in == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL *lost = shown_in == CP_UTF8 ? nullptr : &used_default;
    const int length = WideCharToMultiByte(shown_in, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, lost);
    if (length <= 0 && !wide.empty())
        return false;
    bytes->assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(shown_in, flags, wide.data(), static_cast<int>(wide.size()), bytes->data(), length, nullptr,
                        lost);
    return !used_default;
}

// Text on the console `out`: in the console's code page where that holds
// every character, the bytes a console has always been given here; else
// as characters, which the console shows whatever its code page. One call
// either way: the console joins a lead byte to its trail byte only within
// one write.
void write_on_console(HANDLE out, const std::string &text) {
    std::string bytes;
    DWORD written = 0;
    if (in_console_code_page(text, &bytes)) {
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    } else {
        const std::wstring wide = widened(text);
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    }
}

} // namespace

// Windows file names cannot hold control characters (1 to 31 are refused):
// a name is shown as it is held, in the process code page, and the writes
// below put it in the console's.
std::string console_name(const char *name) { return name; }

std::string printable_name(const char *name, bool) { return name; }

bool stderr_is_console() { return is_console(STD_ERROR_HANDLE); }

void write_to_console(const std::string &text) {
    HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return;
    write_on_console(out, text);
    CloseHandle(out);
}

// Standard error is in binary mode: redirected, the bytes as the C runtime
// would write them (the process code page's), in one WriteFile.
void write_to_stderr(const char *text, std::size_t length) {
    std::fflush(stderr);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (is_console(err)) {
        write_on_console(err, std::string(text, length));
        return;
    }
    for (DWORD written = 0; length > 0; text += written, length -= written)
        if (!WriteFile(err, text, static_cast<DWORD>(length), &written, nullptr) || written == 0)
            return;
}

// Into standard output's buffer, as the percentage goes, when the console's
// code page holds the text; else the buffer is written out first (on Wine
// that waits for the console) and the text goes as characters.
void write_to_stdout(const std::string &text) {
    std::string bytes = text;
    if (is_console(STD_OUTPUT_HANDLE) && !in_console_code_page(text, &bytes)) {
        std::fflush(stdout);
        write_on_console(GetStdHandle(STD_OUTPUT_HANDLE), text);
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void write_cp437_to_stderr(const char *text, std::size_t length) {
    // A console shows code page 437 as it is.
    std::fwrite(text, 1, length, stderr);
}

bool console_wait_for_return() {
    HANDLE in = open_console_input();
    if (in == INVALID_HANDLE_VALUE)
        return false;
    DWORD saved = 0;
    GetConsoleMode(in, &saved);
    SetConsoleMode(in, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    char line[256];
    for (DWORD n = 0; ReadConsoleA(in, line, sizeof line, &n, nullptr) && n > 0;)
        if (std::memchr(line, '\n', n) != nullptr)
            break;
    SetConsoleMode(in, saved);
    CloseHandle(in);
    return true;
}

int console_read_key() {
    // _getch reads the console itself; without one there is nothing to read.
    HANDLE in = open_console_input();
    if (in == INVALID_HANDLE_VALUE)
        return console_key_gone;
    CloseHandle(in);
    int c = _getch();
    if (c == 0 || c == 0xE0) {
        (void)_getch(); // the second code of an arrow or function key
        return console_key_other;
    }
    if (c == 0x03) // with processed input off, as _getch reads, Ctrl-C is this key
        return console_key_interrupt;
    return c == EOF ? console_key_gone : c;
}
