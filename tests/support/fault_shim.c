// LD_PRELOAD shim for the fault tests: the shipped lfswap runs unchanged,
// while reads of one chosen file misbehave as a failing disk or a file that
// changes under it would. Set by the environment:
//   LFSWAP_FAULT_FILE       the file to watch, as an absolute path without links
//   LFSWAP_FAULT_EIO_AT     reads fail with EIO from this offset on (a file
//                           without offsets, a terminal, is read at 0)
//   LFSWAP_FAULT_SLOW_MS    every read of it sleeps this long first
//   LFSWAP_FAULT_END_AT     reads see the end here, as in a pseudo-file
//                           whose size says more than it holds
//   LFSWAP_FAULT_RESIZE_AT  the first read at or past this offset first
//   LFSWAP_FAULT_RESIZE_TO  truncates (or extends) the file to this size
//   LFSWAP_FAULT_RESIZE_PATH  ... or that other file instead (as another
//                           program would); without RESIZE_TO it is removed
//   LFSWAP_FAULT_MALLOC_OVER  malloc fails for more bytes than this
//   LFSWAP_FAULT_NO_LOCKS   open-file-description locks are refused (ENOLCK),
//                           as on a file system without them
//   LFSWAP_FAULT_NO_TRUNCATE  emptying the file (ftruncate) fails with EIO
//   LFSWAP_FAULT_SHORT_WRITES  each write of the file takes at most half of
//                           what it is given, as a write a signal cut short
//   LFSWAP_FAULT_CLOSE_FAILS  closing the file fails with EIO, the descriptor
//                           closed all the same, as NFS reports a lost write
//   LFSWAP_FAULT_NO_DESCRIPTOR  fopen of this path fails with EMFILE, as at
//                           the process's limit of open files
//   LFSWAP_FAULT_MARK       made (again) at every read of the file, so a test
//                           can tell that the shim was loaded at all
//   LFSWAP_FAULT_LINK_AT    the first open that may create this path (named
//   LFSWAP_FAULT_LINK_TO    whole, or in a folder opened before) first makes
//                           it a symlink to this, as another user of the
//                           folder would just before it
//   LFSWAP_FAULT_SWAP_AT    the first O_PATH open (a name being held) first
//   LFSWAP_FAULT_SWAP_WITH  exchanges these two names (RENAME_EXCHANGE), as
//                           another user of the folder would just before it
//   LFSWAP_FAULT_NO_PROC_FD  /proc/self/fd is not there (open, access,
//                           readlink), as in a chroot without /proc
//   LFSWAP_FAULT_REPLACE    before main, LFSWAP_FAULT_REPLACE_WITH is renamed
//                           over this path, as a package upgrade replaces a
//                           program that is starting
//
// The file is recognised by what a descriptor names, not by watching open:
// under Wine the file is opened by wineserver and its descriptor handed to
// the reading process over a socket. Built for both word sizes, so that 32-bit
// Wine loads it too; it is plain C for that reason.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static int resized = 0;

static long long env_number(const char *name) {
    const char *v = getenv(name);
    return v != NULL && *v != '\0' ? atoll(v) : -1;
}

static void fd_path(int fd, char *path, size_t size) { snprintf(path, size, "/proc/self/fd/%d", fd); }

// The shim's own look at /proc, which LFSWAP_FAULT_NO_PROC_FD hides from the tool only.
static ssize_t real_readlink(const char *path, char *buf, size_t size) {
    return ((ssize_t(*)(const char *, char *, size_t))dlsym(RTLD_NEXT, "readlink"))(path, buf, size);
}

static int watched(int fd) {
    const char *want = getenv("LFSWAP_FAULT_FILE");
    if (want == NULL)
        return 0;
    char link[64], target[4096];
    fd_path(fd, link, sizeof link);
    ssize_t n = real_readlink(link, target, sizeof target - 1);
    if (n < 0)
        return 0;
    target[n] = '\0';
    return strcmp(target, want) == 0;
}

// What is left of `count` once the fault settings have had their way with a
// read at `at`, or -1 with errno set.
static long long faulty(int fd, long long at, size_t count) {
    const char *mark = getenv("LFSWAP_FAULT_MARK");
    if (mark != NULL) {
        int m = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (m >= 0)
            close(m);
    }
    long long ms = env_number("LFSWAP_FAULT_SLOW_MS");
    if (ms > 0) {
        struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
        nanosleep(&t, NULL);
    }
    long long resize_at = env_number("LFSWAP_FAULT_RESIZE_AT");
    if (!resized && resize_at >= 0 && at >= resize_at) {
        resized = 1;
        char link[64];
        fd_path(fd, link, sizeof link);
        const char *other = getenv("LFSWAP_FAULT_RESIZE_PATH");
        long long to = env_number("LFSWAP_FAULT_RESIZE_TO");
        if (to >= 0 ? truncate64(other != NULL ? other : link, (off64_t)to) != 0 : unlink(other) != 0)
            abort();
    }
    long long end_at = env_number("LFSWAP_FAULT_END_AT");
    if (end_at >= 0 && at + (long long)count > end_at)
        count = at >= end_at ? 0 : (size_t)(end_at - at);
    long long eio_at = env_number("LFSWAP_FAULT_EIO_AT");
    if (eio_at >= 0) {
        if (at >= eio_at) {
            errno = EIO;
            return -1;
        }
        if (at + (long long)count > eio_at)
            return eio_at - at;
    }
    return (long long)count;
}

// The next malloc is the C library's, or a sanitizer's, which must see every
// block. dlsym may allocate while it is looked up: that comes from a small
// arena that is never given back.
void *malloc(size_t size) {
    static void *(*next)(size_t);
    static int resolving;
    static char early[4096] __attribute__((aligned(16)));
    static size_t early_used;
    if (next == NULL) {
        if (resolving) {
            size_t at = early_used;
            early_used += (size + 15) & ~(size_t)15;
            return early_used <= sizeof early ? early + at : NULL;
        }
        resolving = 1;
        next = (void *(*)(size_t))dlsym(RTLD_NEXT, "malloc");
        resolving = 0;
    }
    long long over = env_number("LFSWAP_FAULT_MALLOC_OVER");
    if (over >= 0 && (long long)size > over) {
        errno = ENOMEM;
        return NULL;
    }
    return next(size);
}

ssize_t read(int fd, void *buf, size_t count) {
    static ssize_t (*real)(int, void *, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    if (watched(fd)) {
        const long long at = (long long)lseek64(fd, 0, SEEK_CUR);
        long long left = faulty(fd, at < 0 ? 0 : at, count);
        if (left < 0)
            return -1;
        count = (size_t)left;
    }
    return real(fd, buf, count);
}

ssize_t pread64(int fd, void *buf, size_t count, off64_t at) {
    static ssize_t (*real)(int, void *, size_t, off64_t);
    if (real == NULL)
        real = (ssize_t(*)(int, void *, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
    if (watched(fd)) {
        long long left = faulty(fd, (long long)at, count);
        if (left < 0)
            return -1;
        count = (size_t)left;
    }
    return real(fd, buf, count, at);
}

ssize_t pread(int fd, void *buf, size_t count, off_t at) { return pread64(fd, buf, count, (off64_t)at); }

// fcntl's third argument is an int or a pointer; glibc's own wrapper takes
// it as a pointer either way.
static int shim_fcntl(const char *name, int fd, int cmd, void *arg) {
    static int (*real)(int, int, ...);
    if (real == NULL)
        real = (int (*)(int, int, ...))dlsym(RTLD_NEXT, name);
    if ((cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW) && getenv("LFSWAP_FAULT_NO_LOCKS") != NULL) {
        errno = ENOLCK;
        return -1;
    }
    return real(fd, cmd, arg);
}

#define SHIM_FCNTL(name)                                                                                    \
    int name(int fd, int cmd, ...) {                                                                        \
        va_list ap;                                                                                         \
        va_start(ap, cmd);                                                                                  \
        void *arg = va_arg(ap, void *);                                                                     \
        va_end(ap);                                                                                         \
        return shim_fcntl(#name, fd, cmd, arg);                                                             \
    }
SHIM_FCNTL(fcntl)
SHIM_FCNTL(fcntl64)

int ftruncate64(int fd, off64_t length) {
    static int (*real)(int, off64_t);
    if (real == NULL)
        real = (int (*)(int, off64_t))dlsym(RTLD_NEXT, "ftruncate64");
    if (getenv("LFSWAP_FAULT_NO_TRUNCATE") != NULL && watched(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, length);
}

int ftruncate(int fd, off_t length) { return ftruncate64(fd, (off64_t)length); }

ssize_t write(int fd, const void *buf, size_t count) {
    static ssize_t (*real)(int, const void *, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    if (count > 1 && getenv("LFSWAP_FAULT_SHORT_WRITES") != NULL && watched(fd))
        count /= 2;
    return real(fd, buf, count);
}

int close(int fd) {
    static int (*real)(int);
    if (real == NULL)
        real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const int failing = getenv("LFSWAP_FAULT_CLOSE_FAILS") != NULL && watched(fd);
    const int r = real(fd);
    if (failing && r == 0) {
        errno = EIO;
        return -1;
    }
    return r;
}

// Whether `path`, opened from the folder `dir`, is `want` (an absolute path).
static int names(int dir, const char *path, const char *want) {
    if (path == NULL || want == NULL)
        return 0;
    if (path[0] == '/' || dir == AT_FDCWD)
        return strcmp(path, want) == 0;
    char link[64], folder[4096];
    fd_path(dir, link, sizeof link);
    ssize_t n = real_readlink(link, folder, sizeof folder - 1);
    if (n < 0)
        return 0;
    folder[n] = '\0';
    size_t len = (size_t)n;
    return strncmp(want, folder, len) == 0 && want[len] == '/' && strcmp(want + len + 1, path) == 0;
}

static void before_open(int dir, const char *path, int flags) {
    static int linked, swapped;
    const char *at = getenv("LFSWAP_FAULT_LINK_AT"), *to = getenv("LFSWAP_FAULT_LINK_TO");
    if (!linked && (flags & O_CREAT) && to != NULL && names(dir, path, at)) {
        linked = 1;
        if (symlink(to, at) != 0)
            abort();
    }
    const char *a = getenv("LFSWAP_FAULT_SWAP_AT"), *b = getenv("LFSWAP_FAULT_SWAP_WITH");
    if (!swapped && (flags & O_PATH) && a != NULL && b != NULL) {
        swapped = 1;
        if (renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0)
            abort();
    }
}

static int no_proc_fd(const char *path) {
    return getenv("LFSWAP_FAULT_NO_PROC_FD") != NULL && path != NULL && strncmp(path, "/proc/self/fd", 13) == 0;
}

int access(const char *path, int mode) {
    if (no_proc_fd(path)) {
        errno = ENOENT;
        return -1;
    }
    return ((int (*)(const char *, int))dlsym(RTLD_NEXT, "access"))(path, mode);
}

ssize_t readlink(const char *path, char *buf, size_t size) {
    if (no_proc_fd(path)) {
        errno = ENOENT;
        return -1;
    }
    return real_readlink(path, buf, size);
}

typedef int (*openat_t)(int, const char *, int, ...);

// open's mode is there only when the flags may create a file. (The tool
// opens every file with openat.)
#define SHIM_OPENAT(name)                                                                                   \
    int name(int dir, const char *path, int flags, ...) {                                                   \
        mode_t mode = 0;                                                                                    \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                                \
            va_list ap;                                                                                     \
            va_start(ap, flags);                                                                            \
            mode = va_arg(ap, mode_t);                                                                      \
            va_end(ap);                                                                                     \
        }                                                                                                   \
        before_open(dir, path, flags);                                                                      \
        if (no_proc_fd(path)) {                                                                             \
            errno = ENOENT;                                                                                 \
            return -1;                                                                                      \
        }                                                                                                   \
        return ((openat_t)dlsym(RTLD_NEXT, #name))(dir, path, flags, mode);                                 \
    }
SHIM_OPENAT(openat)
SHIM_OPENAT(openat64)

static FILE *shim_fopen(const char *name, const char *path, const char *mode) {
    FILE *(*real)(const char *, const char *) = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, name);
    const char *refused = getenv("LFSWAP_FAULT_NO_DESCRIPTOR");
    if (refused != NULL && path != NULL && strcmp(path, refused) == 0) {
        errno = EMFILE;
        return NULL;
    }
    return real(path, mode);
}

FILE *fopen(const char *path, const char *mode) { return shim_fopen("fopen", path, mode); }
FILE *fopen64(const char *path, const char *mode) { return shim_fopen("fopen64", path, mode); }

__attribute__((constructor)) static void replace_at_start(void) {
    const char *path = getenv("LFSWAP_FAULT_REPLACE"), *with = getenv("LFSWAP_FAULT_REPLACE_WITH");
    if (path != NULL && with != NULL)
        rename(with, path);
}
