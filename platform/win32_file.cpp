// Win32 backend, files: the services the tool was written for, called as
// they are.
#include "platform.h"

#include <cstdint>
#include <utility>

#include <windows.h>
#include <winternl.h>

#include "win32_system.h"

namespace {
HANDLE native(io_handle h) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h)); }
io_handle wrap(HANDLE h) { return static_cast<io_handle>(reinterpret_cast<std::intptr_t>(h)); }
bool usable(io_handle h) { return h != no_handle && h != invalid_handle; }

// The disk files open for writing, asked once at the open, each with where
// its end was after the tool's last write to it (-1: not known, as after an
// open or a seek): a write goes to the file's end.
constexpr int max_disk_outputs = 16;
struct disk_output {
    HANDLE h;
    LONGLONG end;
};
disk_output disk_outputs[max_disk_outputs];

disk_output *disk_output_of(HANDLE h) {
    for (disk_output &d : disk_outputs)
        if (d.h == h)
            return &d;
    return nullptr;
}

void set_disk_output(HANDLE h, bool disk) {
    if (disk_output *d = disk_output_of(disk ? nullptr : h))
        *d = {disk ? h : nullptr, -1};
}

// A disk file's file index, its volume serial (0 when the volume does not
// say) and its size. Asked of the kernel directly: GetFileInformationByHandle
// wants read-attribute access, which a write-only handle (a `> file`
// redirection) lacks; these classes want none. ntdll is in every process, so
// nothing is added to the imports.
struct identity {
    LONGLONG index, size;
    ULONG serial;
};

bool file_identity(HANDLE h, identity *id) {
    using query_t = LONG(WINAPI *)(HANDLE, IO_STATUS_BLOCK *, void *, ULONG, ULONG);
    static const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    static const auto query_file = system_function<query_t>(ntdll, "NtQueryInformationFile");
    static const auto query_volume = system_function<query_t>(ntdll, "NtQueryVolumeInformationFile");
    constexpr ULONG file_internal_information = 6, file_fs_volume_information = 1;
    constexpr LONG buffer_overflow = static_cast<LONG>(0x80000005); // the label did not fit: no matter
    struct {
        LARGE_INTEGER created;
        ULONG serial, label_length;
        BOOLEAN supports_objects;
        WCHAR label[64];
    } volume{};
    IO_STATUS_BLOCK io;
    LARGE_INTEGER index, size;
    if (query_file == nullptr || query_volume == nullptr || GetFileType(h) != FILE_TYPE_DISK ||
        query_file(h, &io, &index, sizeof index, file_internal_information) < 0 || !GetFileSizeEx(h, &size))
        return false;
    LONG status = query_volume(h, &io, &volume, sizeof volume, file_fs_volume_information);
    *id = {index.QuadPart, size.QuadPart, status >= 0 || status == buffer_overflow ? volume.serial : 0};
    return true;
}

// Wine answers no volume query on a handle it made from a POSIX descriptor
// (a redirection): then the index and the size must do.
bool same_file(HANDLE a, HANDLE b) {
    identity x, y;
    return file_identity(a, &x) && file_identity(b, &y) && x.index == y.index && x.size == y.size &&
           (x.serial == y.serial || x.serial == 0 || y.serial == 0);
}

// Which standard stream writes to the file `h` is.
own_stream stream_of(HANDLE h) {
    return same_file(h, GetStdHandle(STD_ERROR_HANDLE))    ? own_stream::error
           : same_file(h, GetStdHandle(STD_OUTPUT_HANDLE)) ? own_stream::output
                                                           : own_stream::none;
}

bool is_own_stream(HANDLE h) { return stream_of(h) != own_stream::none; }

// The same test by path, before an open that would empty the file: an open
// for no access at all conflicts with nobody's sharing.
own_stream stream_named(const char *path) {
    HANDLE h = CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return own_stream::none;
    const own_stream which = stream_of(h);
    CloseHandle(h);
    return which;
}

bool names_own_stream(const char *path) { return stream_named(path) != own_stream::none; }
} // namespace

// Names are held in the process code page (ANSI, or UTF-8 under the
// manifest): the one in which the command line hands them over, and the
// dialog's are narrowed to. They reach the wide functions read in that same
// code page, never the OEM one (read as OEM, "café.txt" would open
// "cafΘ.txt"), so the file opened is the one the user named.
io_handle file_open(const char *path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                    std::uint32_t attributes) {
    if (path == nullptr)
        return invalid_handle;
    const bool writes = (access & GENERIC_WRITE) != 0;
    if (writes && names_own_stream(path))
        return invalid_handle;
    // A pipe's client open never waits on Windows: the tool's own flag goes.
    HANDLE h = CreateFileW(system_path(path).c_str(), access, share, nullptr, disposition,
                           attributes & ~flag_no_wait, nullptr);
    static_assert(sizeof(HANDLE) == sizeof(std::intptr_t));
    if (h == INVALID_HANDLE_VALUE)
        return invalid_handle;
    // Device names (nul.txt, aux.log, COM1) open devices, not files; the
    // bytes would go out of a serial port, or nowhere, with status 0.
    const bool device = GetFileType(h) != FILE_TYPE_DISK && lstrcmpiA(path, "NUL") != 0;
    // Read or written, the file standard output or error goes to would take
    // the tool's messages: the input too (`lfswap in.txt out.txt >> in.txt`).
    if ((writes && device) || is_own_stream(h)) { // own stream: made so between the two opens
        CloseHandle(h);
        return invalid_handle;
    }
    if (writes && GetFileType(h) == FILE_TYPE_DISK)
        set_disk_output(h, true);
    return wrap(h);
}

void new_files_like(io_handle) {}

bool file_read(io_handle h, void *buffer, std::uint32_t length, std::uint32_t *got) {
    *got = 0;
    if (!usable(h))
        return false;
    DWORD n = 0;
    BOOL ok = ReadFile(native(h), buffer, length, &n, nullptr);
    *got = n;
    return ok != FALSE;
}

bool file_write(io_handle h, const void *buffer, std::uint32_t length, std::uint32_t *written) {
    *written = 0;
    if (!usable(h))
        return false;
    const auto *p = static_cast<const unsigned char *>(buffer);
    // A disk file is written at its end, wherever the file pointer is, as
    // O_APPEND does on POSIX: if another program cuts the file meanwhile,
    // its size shows it, instead of a hole of zeros that the next write at
    // the old position would leave. While the size is where the last write
    // ended, the pointer is there too; only when it is not is the pointer
    // moved. Under Wine that is one fstat per write where a move each time
    // is two calls, and a write at an offset of all ones (the system's own
    // append) cost the PE32 as much CPU again as its copy.
    disk_output *out = disk_output_of(native(h));
    while (*written < length) {
        DWORD n = 0;
        LARGE_INTEGER at{};
        if (out != nullptr && (!GetFileSizeEx(native(h), &at) ||
                               (at.QuadPart != out->end && !SetFilePointerEx(native(h), {}, &at, FILE_END))))
            return false;
        if (!WriteFile(native(h), p + *written, length - *written, &n, nullptr) || n == 0)
            return false;
        *written += n;
        if (out != nullptr)
            out->end = at.QuadPart + n;
    }
    return true;
}

bool file_seek(io_handle h, std::int64_t offset, seek_origin origin) {
    if (!usable(h))
        return false;
    // The 64-bit form: past 4 GiB the one-byte step back must stay right.
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    if (disk_output *out = disk_output_of(native(h)))
        out->end = -1;
    DWORD method = origin == seek_origin::begin ? FILE_BEGIN : origin == seek_origin::current ? FILE_CURRENT : FILE_END;
    return SetFilePointerEx(native(h), distance, nullptr, method) != FALSE;
}

bool file_close(io_handle h) {
    if (!usable(h))
        return false;
    set_disk_output(native(h), false);
    return CloseHandle(native(h)) != FALSE;
}

bool file_get_state(io_handle h, file_state *state) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!usable(h) || !GetFileInformationByHandle(native(h), &info))
        return false;
    auto wide = [](DWORD high, DWORD low) { return std::int64_t((std::uint64_t(high) << 32) | low); };
    *state = {wide(info.nFileSizeHigh, info.nFileSizeLow), std::int64_t(info.nNumberOfLinks),
              {wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime), 0},
              GetFileType(native(h)) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
              (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
              {info.dwVolumeSerialNumber, std::uint64_t(wide(info.nFileIndexHigh, info.nFileIndexLow))}};
    return true;
}

// Opened for its attributes only, which conflicts with nobody's sharing.
bool path_file_id(const char *path, file_id *id) {
    if (path == nullptr)
        return false;
    HANDLE h = CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    file_state state;
    const bool known = file_get_state(wrap(h), &state);
    CloseHandle(h);
    if (known)
        *id = state.id;
    return known;
}

bool file_empty(io_handle h) {
    if (!usable(h))
        return false;
    if (GetFileType(native(h)) != FILE_TYPE_DISK)
        return true;
    return file_seek(h, 0, seek_origin::begin) && SetEndOfFile(native(h)) != FALSE;
}

// Windows: what is there is opened for writing, unemptied, with read
// sharing before the question, as it always was here; where it cannot be
// (read-only, held by another run), which file it is is kept, and the open
// after the answer must reach that file again. The name is its own real
// path: the question shows no other.
chosen_state hold_chosen(const char *path, std::uint32_t access, std::uint32_t share, chosen_output *chosen) {
    *chosen = {};
    if (path == nullptr || *path == '\0')
        return chosen_state::refused;
    chosen->leaf = chosen->real = path;
    if (!path_exists(path)) {
        chosen->made = true;
        return chosen_state::free;
    }
    chosen->kind = path_is_folder(path) ? chosen_kind::folder : path_is_regular(path) ? chosen_kind::file : chosen_kind::device;
    chosen->handle = file_open(path, access, share, open_existing, attr_normal);
    if (chosen->handle == invalid_handle)
        chosen->known = path_file_id(path, &chosen->id);
    return chosen_state::taken;
}

io_handle open_chosen(chosen_output *chosen, std::uint32_t access, std::uint32_t share, std::uint32_t attributes,
                      chosen_state *appeared) {
    *appeared = chosen_state::free;
    io_handle h = std::exchange(chosen->handle, invalid_handle);
    const std::string path = chosen->leaf;
    if (chosen->made) {
        h = file_open(path.c_str(), access, share, create_new, attributes);
        if (h == invalid_handle && path_exists(path.c_str())) {
            *appeared = hold_chosen(path.c_str(), access, share, chosen);
            if (*appeared == chosen_state::free) { // gone again: a failed try, not a loop
                release_chosen(chosen);
                *appeared = chosen_state::refused;
            }
            return invalid_handle;
        }
    } else if (h == invalid_handle) {
        h = file_open(path.c_str(), access, share, open_existing, attributes);
        file_state now;
        if (h != invalid_handle && !(chosen->known && file_get_state(h, &now) && now.id == chosen->id)) {
            file_close(h); // another file than the one held
            h = invalid_handle;
        }
    }
    release_chosen(chosen);
    return h;
}

void release_chosen(chosen_output *chosen) {
    if (usable(chosen->handle))
        file_close(chosen->handle);
    *chosen = {};
}

namespace {
DWORD attributes_of(const char *path) {
    return path != nullptr ? GetFileAttributesW(system_path(path).c_str()) : INVALID_FILE_ATTRIBUTES;
}
} // namespace

bool path_exists(const char *path) { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

bool path_is_folder(const char *path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A device name (COM1, nul.txt) has attributes too: a disk file is one
// that opens as one.
bool path_is_regular(const char *path) {
    if (path == nullptr || path_is_folder(path))
        return false;
    HANDLE h = CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    return disk;
}

own_stream own_stream_of(const char *path) { return path != nullptr ? stream_named(path) : own_stream::none; }
