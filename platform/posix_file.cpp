// POSIX backend, files: opening with Windows-style share modes, reads,
// writes, seeks, sizes.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <initializer_list>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Handles are descriptor + 1, so that descriptor 0 is never "no handle".
int fd_of(io_handle h) { return static_cast<int>(static_cast<std::intptr_t>(h)) - 1; }
io_handle handle_of(int fd) { return static_cast<io_handle>(static_cast<std::intptr_t>(fd) + 1); }
bool is_open_handle(io_handle h) { return h != no_handle && h != invalid_handle && fd_of(h) >= 0; }

// Share modes. Windows refuses an open whose access another holder does not
// share, or whose sharing does not allow another holder's access. Here that
// is an open-file-description lock taken on the whole file: a writer holds a
// write lock, a reader that does not share writing holds a read lock. OFD
// locks conflict between two opens in this process too, which is what makes
// `lfswap a.txt a.txt` fail. They are advisory: a program that takes no
// lock (a shell's >>) is not kept out. Where a file system refuses such
// locks the same rule is kept in a table of this process's opens.
struct held_file {
    dev_t dev;
    ino_t ino;
    int fd;
    std::uint32_t access;
    std::uint32_t share;
};
constexpr int max_held = 16;
held_file held[max_held];
int held_count = 0;

bool conflicts(std::uint32_t access_a, std::uint32_t share_a, std::uint32_t access_b,
               std::uint32_t share_b) {
    auto refused = [](std::uint32_t access, std::uint32_t share) {
        return ((access & access_write) && !(share & share_write)) ||
               ((access & access_read) && !(share & share_read));
    };
    return refused(access_a, share_b) || refused(access_b, share_a);
}

// Returns 0 when the open may go on, or an errno value.
int take_share(int fd, std::uint32_t access, std::uint32_t share) {
    short type;
    if (access & access_write)
        type = F_WRLCK;
    else if (!(share & share_write))
        type = F_RDLCK;
    else
        type = F_UNLCK; // a reader that lets others write holds nothing
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    // Only regular files get locks; devices such as /dev/null are shared freely.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return 0;

#if LFSWAP_HAVE_OFD_LOCKS
    if (type != F_UNLCK) {
        struct flock lk {};
        lk.l_type = type;
        lk.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &lk) == 0)
            return 0;
        if (errno == EAGAIN || errno == EACCES)
            return EBUSY;
        if (S_ISDIR(st.st_mode))
            return 0; // a directory only ever opens for reading; nothing to guard
    }
#else
    (void)type;
#endif
    for (int i = 0; i < held_count; ++i)
        if (held[i].dev == st.st_dev && held[i].ino == st.st_ino &&
            conflicts(held[i].access, held[i].share, access, share))
            return EBUSY;
    if (held_count == max_held)
        return EMFILE;
    held[held_count++] = {st.st_dev, st.st_ino, fd, access, share};
    return 0;
}

void drop_share(int fd) {
    for (int i = 0; i < held_count; ++i)
        if (held[i].fd == fd) {
            held[i] = held[--held_count];
            return;
        }
}

int close_released(int fd) {
    // close(2) is not retried on EINTR: on Linux the descriptor is gone then.
    drop_share(fd);
    return close(fd);
}

// Which standard stream writes to the file or pipe `st` describes. A
// terminal or a device such as /dev/null may well be both: not counted.
own_stream stream_of(const struct stat &st) {
    if (!(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)))
        return own_stream::none;
    struct stat std_st;
    for (int std_fd : {STDERR_FILENO, STDOUT_FILENO})
        if (fstat(std_fd, &std_st) == 0 && std_st.st_dev == st.st_dev && std_st.st_ino == st.st_ino)
            return std_fd == STDERR_FILENO ? own_stream::error : own_stream::output;
    return own_stream::none;
}

bool is_own_stream(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && stream_of(st) != own_stream::none;
}

mode_t creation_mode = 0666;

// The open(2) flags for file_open's parameters; *no_wait when the open must
// not wait (a FIFO's other end), to be waited again once open.
//
// A file opened for writing is opened write-only, even when read access
// is asked too: the tool never reads its output, a write-only file (mode
// 222) can then be the output, and a FIFO whose reader goes away gives
// EPIPE instead of a write that blocks for ever on a read end held here.
// The share rules still see the access asked for.
// Writes always go to the file's end (O_APPEND): if another program cuts
// the file while it is written, its size then shows it, instead of a
// hole of zeros in front of the rest. A read open does not wait for a
// FIFO's writer (the input must be a regular file: a FIFO is refused
// once open). A write open waits for a FIFO's reader, as a shell's `>`
// does, so that `lfswap a f & reader < f` works whichever starts first;
// with flag_no_wait it fails at once instead (ENXIO). The flag is
// dropped once open.
int open_flags(std::uint32_t access, std::uint32_t attributes, bool *no_wait) {
    const bool writes = (access & access_write) != 0;
    *no_wait = !writes || (attributes & flag_no_wait) != 0;
    return O_CLOEXEC | O_NOCTTY | (*no_wait ? O_NONBLOCK : 0) | (writes ? O_WRONLY | O_APPEND : O_RDONLY);
}

int open_at(int folder, const char *path, int flags) {
    int fd;
    do
        fd = openat(folder, path, flags, creation_mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// What every open does once the system has opened `fd`: waits again as
// reads and writes should, refuses the tool's own streams, takes the share
// lock, and only then empties the file (`empty`).
io_handle opened(int fd, std::uint32_t access, std::uint32_t share, bool no_wait, bool empty) {
    if (fd < 0)
        return invalid_handle;
    if (no_wait && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return invalid_handle;
    }
    // Either way round the tool would write into a file it reads or
    // writes: its messages into the output, or into the input (`>> in.txt`
    // appends the percentages to it; `1<> in.txt` overwrites its start).
    if (is_own_stream(fd)) {
        close(fd);
        return invalid_handle;
    }
    if (take_share(fd, access, share) != 0) {
        close_released(fd);
        return invalid_handle;
    }
    if (empty) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0) {
            close_released(fd);
            return invalid_handle;
        }
    }
    return handle_of(fd);
}

// A held file is an O_PATH descriptor: it names the file, and nothing can
// be read or written through it. Opened again through /proc/self/fd, it is
// that same file that opens, without its name being looked up.
constexpr int hold_flags = O_PATH | O_CLOEXEC;

bool same_file(int fd, const file_id &id) {
    struct stat st;
    return fstat(fd, &st) == 0 && file_id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} == id;
}

// The link `link` in the folder `dir` (both held): what it leads to, and
// its text in `hold`. Where that is nothing (yet), the link itself, and
// the folder kept in `hold` to create it in.
int link_target(int dir, int link, file_hold *hold, struct stat *st) {
    std::string text(PATH_MAX, '\0');
    const ssize_t n = readlinkat(link, "", text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    hold->link = text;
    const int target = text.empty() ? -1 : open_at(dir, text.c_str(), hold_flags);
    struct stat target_st;
    if (target >= 0 && fstat(target, &target_st) == 0) {
        close(link);
        *st = target_st;
        return target;
    }
    if (target >= 0)
        close(target);
    hold->dangling = true;
    hold->folder = handle_of(dir);
    return link;
}

void close_hold(io_handle *h) {
    if (is_open_handle(*h))
        close(fd_of(*h));
    *h = invalid_handle;
}

} // namespace

void new_files_like(io_handle h) {
    struct stat st;
    if (is_open_handle(h) && fstat(fd_of(h), &st) == 0)
        creation_mode = st.st_mode & 0777; // never set-id or sticky bits
}

io_handle file_open(const char *path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition, std::uint32_t attributes) {
    if (path == nullptr)
        return invalid_handle;
    bool no_wait = false;
    int flags = open_flags(access, attributes, &no_wait);
    switch (disposition) {
    case create_new: flags |= O_CREAT | O_EXCL; break;
    // Never O_TRUNC: the file is emptied only once the share lock is held,
    // so a refused open leaves it as it was.
    case create_always: flags |= O_CREAT; break;
    case open_existing: break;
    default: return invalid_handle;
    }
    return opened(open_at(AT_FDCWD, path, flags), access, share, no_wait, disposition == create_always);
}

// The name is taken apart into its folder and its last part, so that a
// link found there is followed from its own folder by its own text: the
// file held is the one the question says the link leads to.
bool file_hold_path(const char *path, std::uint32_t, std::uint32_t, file_hold *hold) {
    *hold = {};
    if (path == nullptr || *path == '\0')
        return false;
    const std::string name = path;
    const std::size_t slash = name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    const int dir = open_at(AT_FDCWD, folder.c_str(), hold_flags | O_DIRECTORY);
    int it = dir < 0 ? -1 : open_at(dir, leaf.empty() ? "." : leaf.c_str(), hold_flags | O_NOFOLLOW);
    struct stat st;
    const bool found = it >= 0 && fstat(it, &st) == 0;
    if (found && S_ISLNK(st.st_mode))
        it = link_target(dir, it, hold, &st);
    if (!hold->dangling && dir >= 0)
        close(dir);
    if (!found) {
        if (it >= 0)
            close(it);
        return false;
    }
    hold->handle = handle_of(it);
    hold->known = true;
    hold->id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

io_handle file_open_held(file_hold *hold, const char *path, std::uint32_t access, std::uint32_t share,
                         std::uint32_t attributes, bool *appeared) {
    *appeared = false;
    bool no_wait = false;
    const int flags = open_flags(access, attributes, &no_wait);
    int fd = -1;
    if (is_open_handle(hold->handle) && hold->dangling) {
        // What the link names is created, never opened: O_EXCL refuses
        // anything there by then, a link too, which is then asked about.
        // (A link to a link that leads nowhere stays so: a failed try.)
        fd = open_at(fd_of(hold->folder), hold->link.c_str(), flags | O_CREAT | O_EXCL);
        struct stat st;
        *appeared = fd < 0 && errno == EEXIST && fstatat(fd_of(hold->folder), hold->link.c_str(), &st, 0) == 0;
    } else if (is_open_handle(hold->handle)) { // never a link: one is followed when held
        const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd_of(hold->handle));
        fd = open_at(AT_FDCWD, by_descriptor.c_str(), flags);
        // Without /proc (a chroot), the name is opened, and must reach the
        // file held still.
        if (fd < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0 && path != nullptr) {
            fd = open_at(AT_FDCWD, path, flags);
            if (fd >= 0 && !same_file(fd, hold->id)) {
                close(fd);
                fd = -1;
            }
        }
    }
    file_release(hold);
    return opened(fd, access, share, no_wait, false);
}

void file_release(file_hold *hold) {
    close_hold(&hold->handle);
    close_hold(&hold->folder);
    *hold = {};
}

bool path_taken(const char *path) {
    struct stat st;
    return path != nullptr && lstat(path, &st) == 0;
}

bool file_read(io_handle h, void *buffer, std::uint32_t length, std::uint32_t *got) {
    *got = 0;
    if (!is_open_handle(h))
        return false;
    // Fill the request as a disk read on Windows does: short only at the end.
    auto *p = static_cast<unsigned char *>(buffer);
    while (*got < length) {
        ssize_t n = read(fd_of(h), p + *got, length - *got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Hand back what arrived; the next call meets the error again.
            return *got != 0;
        }
        if (n == 0)
            break;
        *got += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool file_write(io_handle h, const void *buffer, std::uint32_t length,
                std::uint32_t *written) {
    *written = 0;
    if (!is_open_handle(h))
        return false;
    auto *p = static_cast<const unsigned char *>(buffer);
    while (*written < length) {
        ssize_t n = write(fd_of(h), p + *written, length - *written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        *written += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool file_seek(io_handle h, std::int64_t offset, seek_origin origin) {
    if (!is_open_handle(h))
        return false;
    int whence = origin == seek_origin::begin ? SEEK_SET
                 : origin == seek_origin::current ? SEEK_CUR
                                                  : SEEK_END;
    return lseek(fd_of(h), static_cast<off_t>(offset), whence) >= 0;
}

bool file_close(io_handle h) {
    if (!is_open_handle(h))
        return false;
    return close_released(fd_of(h)) == 0;
}

bool file_get_state(io_handle h, file_state *state) {
    struct stat st;
    if (!is_open_handle(h) || fstat(fd_of(h), &st) != 0)
        return false;
    auto ns = [](const timespec &t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    *state = {static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_nlink),
              {ns(st.st_mtim), ns(st.st_ctim)}, S_ISREG(st.st_mode), S_ISDIR(st.st_mode),
              {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
    return true;
}

bool path_file_id(const char *path, file_id *id) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0)
        return false;
    *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

// Writes go to the file's end (O_APPEND), so once it is cut the next one
// lands at its start.
bool file_empty(io_handle h) {
    struct stat st;
    if (!is_open_handle(h) || fstat(fd_of(h), &st) != 0)
        return false;
    return !S_ISREG(st.st_mode) || st.st_size == 0 || ftruncate(fd_of(h), 0) == 0;
}

bool path_exists(const char *path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0;
}

bool path_is_folder(const char *path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_is_regular(const char *path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

own_stream own_stream_of(const char *path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 ? stream_of(st) : own_stream::none;
}
