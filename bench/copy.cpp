// The floor a converter is measured against: a plain copy in lfswap's chunk
// size, with the system's own calls and nothing else (on Windows 49,440-byte
// ReadFile and WriteFile calls; natively read and write). Not through the
// tool's platform layer: what that layer adds to each call is part of what
// the floor measures the tool against. Usage: lfswap_copy FROM TO
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
unsigned char chunk[49440];
} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fputs("usage: lfswap_copy FROM TO\n", stderr);
        return 2;
    }
#ifdef _WIN32
    HANDLE in = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE out = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE)
        return 1;
    DWORD got = 0, written = 0;
    while (ReadFile(in, chunk, sizeof chunk, &got, nullptr) && got > 0)
        if (!WriteFile(out, chunk, got, &written, nullptr) || written != got)
            return 1;
    return CloseHandle(out) ? 0 : 1;
#else
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (in < 0 || out < 0)
        return 1;
    for (ssize_t got; (got = read(in, chunk, sizeof chunk)) > 0;)
        if (write(out, chunk, static_cast<std::size_t>(got)) != got)
            return 1;
    return close(out) == 0 ? 0 : 1;
#endif
}
