// POSIX backend, the process: its start (standard streams, signals that
// must not end a conversion), its end by an interrupt, its command line,
// and the executable's own file.
#include "platform.h"
#include "posix_terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/sysmacros.h>
#include <unistd.h>

void process_start() {
    // Started with 0, 1 or 2 closed (`<&- >&-`), the next open would take
    // that number: the input would be read as the keyboard, the announcement
    // written into the output. /dev/null fills each gap, lowest first.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd != fd) {
            // No /dev/null (a bare chroot): going on could damage a file,
            // and there may be no stream left to say so on.
            std::_Exit(1);
        }
    }
    // A reader that goes away, or a file-size limit, must not kill a
    // conversion half-way: the write fails (EPIPE, EFBIG) and is reported
    // like any failed write.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

int first_inexact_word(int, char **) { return 0; } // the bytes arrive as they were given

// GCOVR_EXCL_START: a terminal reports no Ctrl-C as a key (it is a signal,
// taken by the terminal guard); only a Windows console does.
void end_interrupted() {
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    std::_Exit(128 + SIGINT);
}
// GCOVR_EXCL_STOP

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void flush_live_output() { std::fflush(stdout); }

void stderr_to_console() {
    std::fflush(stderr);
    int fd = open_terminal();
    if (fd < 0)
        fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && fd != STDERR_FILENO) {
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
}

namespace {

// One line of /proc/self/maps: the range, the file's device and inode, the
// path it records, and the range as map_files names it.
struct mapping {
    unsigned long long start = 0, end = 0, inode = 0;
    unsigned int dev_major = 0, dev_minor = 0;
    std::string path, range;
};

bool parse_mapping(const char *line, mapping *m) {
    int path_at = -1;
    if (std::sscanf(line, "%llx-%llx %*s %*s %x:%x %llu %n", &m->start, &m->end, &m->dev_major, &m->dev_minor,
                    &m->inode, &path_at) < 5 ||
        path_at < 0)
        return false;
    m->path = line + path_at;
    m->path.erase(m->path.find_last_not_of('\n') + 1);
    m->range.assign(line, std::strcspn(line, " "));
    return true;
}

io_handle open_for_check(const std::string &name) {
    return file_open(name.c_str(), access_read, share_read | share_write, open_existing, attr_normal);
}

// /proc/self/exe is the mapped file: the same device and inode, or (a
// stacked file system) the name the mapping records.
bool is_mapped(io_handle exe, const mapping &m) {
    file_state state;
    if (file_get_state(exe, &state) && state.id == file_id{makedev(m.dev_major, m.dev_minor), m.inode})
        return true;
    char link[4096];
    const ssize_t n = readlink("/proc/self/exe", link, sizeof link);
    return n > 0 && m.path == std::string(link, static_cast<std::size_t>(n));
}

// The file of mapping `m`: /proc/self/exe when it is that file, else
// map_files, else the path recorded.
io_handle open_mapped(const mapping &m) {
    io_handle h = open_for_check("/proc/self/exe");
    if (h != invalid_handle && !is_mapped(h, m)) {
        file_close(h);
        h = invalid_handle;
    }
    if (h == invalid_handle)
        h = open_for_check("/proc/self/map_files/" + m.range);
    // The kernel writes a newline in the path as \012 (and nothing else
    // escaped): that spelling first, then the text as it stands, which may
    // hold those four characters itself.
    std::string unescaped;
    for (std::size_t at = 0; at < m.path.size(); ++at) {
        const bool newline = m.path.compare(at, 4, "\\012") == 0;
        unescaped += newline ? '\n' : m.path[at];
        at += newline ? 3 : 0;
    }
    for (const std::string &name : {unescaped, m.path})
        if (h == invalid_handle && name.starts_with("/"))
            h = open_for_check(name);
    return h;
}

} // namespace

io_handle open_own_executable(bool *no_descriptor) {
    *no_descriptor = false;
    // The file mapped where this very function lies. /proc/self/exe opens
    // the file the program was started from, for any user and even when it
    // has been renamed or replaced since (a package upgrade); but started
    // through the dynamic loader (ld.so ./lfswap) it is the loader, so it is
    // taken only when it is the mapped file: its device and inode, or (where
    // a stacked file system shows the mapping by the file beneath) the name
    // the mapping records. Otherwise map_files opens the mapped file (root
    // only), and last the path that the mapping records.
    const auto here = reinterpret_cast<std::uintptr_t>(&open_own_executable);
    FILE *maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        *no_descriptor = errno == EMFILE || errno == ENFILE;
        return invalid_handle;
    }
    char line[4096 + 128];
    io_handle h = invalid_handle;
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        mapping m;
        if (!parse_mapping(line, &m) || here < m.start || here >= m.end)
            continue;
        h = open_mapped(m);
        *no_descriptor = h == invalid_handle && (errno == EMFILE || errno == ENFILE);
        break;
    }
    std::fclose(maps);
    return h;
}

// Linux hands each process its CPU's capabilities (AT_HWCAP); the bits of
// its ARM and s390 ports are written out here, so that no other
// architecture needs their headers.
bool cpu_has(cpu_feature feature) {
#if defined(__arm__)
    constexpr unsigned long neon = 1ul << 12, s390_vector = 0; // HWCAP_NEON
#elif defined(__aarch64__)
    constexpr unsigned long neon = 1ul << 1, s390_vector = 0; // HWCAP_ASIMD
#elif defined(__s390x__)
    constexpr unsigned long neon = 0, s390_vector = 1ul << 11; // HWCAP_S390_VXRS
#else
    constexpr unsigned long neon = 0, s390_vector = 0;
#endif
    const unsigned long bit = feature == cpu_feature::arm_neon ? neon : s390_vector;
    return bit != 0 && (getauxval(AT_HWCAP) & bit) != 0;
}
