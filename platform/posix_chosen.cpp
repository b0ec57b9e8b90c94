// POSIX backend: a name chosen in the dialog as the output, held by what it
// reaches from the choice until the answer to the question about it, and
// named by what is held.
//
// The name is held by one walk. The kernel resolves its folders (an O_PATH
// open, which reads, writes, locks and waits for nothing); symlinks in its
// last place are followed here one at a time, from their own folder by
// their own text, under the kernel's own rule for them, so that what the
// question names is the file the answer writes, or the folder a new file is
// made in. Nothing is looked up by that name after the walk (a lookup of
// the whole name before it can only refuse it).
#include "posix_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int hold_flags = O_PATH | O_CLOEXEC;
constexpr int max_links = 40; // where the kernel gives up too (ELOOP)

// A setting of the kernel's sticky-folder protections (fs.protected_*);
// where it cannot be read (no /proc), its strictest value: a chosen name
// then reaches less than the command line would, never more.
int protection(const char *name) {
    const std::string path = std::string("/proc/sys/fs/") + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char level = '2';
    if (fd >= 0) {
        if (read(fd, &level, 1) != 1 || level < '0' || level > '9')
            level = '2';
        close(fd);
    }
    return level - '0';
}

bool sticky_for_all(const struct stat &folder) {
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

// fs.protected_symlinks: in a sticky world-writable folder the kernel
// follows a symlink only for its owner, or when the folder's owner owns it
// too. Root included: another user's link in /tmp cannot lead its writes.
bool may_follow(const struct stat &folder, const struct stat &link) {
    return link.st_uid == geteuid() || !sticky_for_all(folder) || link.st_uid == folder.st_uid ||
           protection("protected_symlinks") == 0;
}

// fs.protected_regular and protected_fifos: in a sticky folder the kernel
// refuses the command line's open (it may create, O_CREAT) of an existing
// file that neither this user nor the folder's owner owns, where the
// folder is world-writable (the setting 1 and up) or group-writable (2).
// The same open here is made without O_CREAT, so the rule is kept by hand;
// a file of another kind is refused wherever the folder is writable.
bool may_write_in_sticky(const struct stat &folder, const struct stat &file) {
    if (!(folder.st_mode & S_ISVTX) || file.st_uid == folder.st_uid || file.st_uid == geteuid())
        return true;
    const int level = S_ISREG(file.st_mode)    ? protection("protected_regular")
                      : S_ISFIFO(file.st_mode) ? protection("protected_fifos")
                                               : 2;
    return level == 0 || !((folder.st_mode & S_IWOTH) || (level >= 2 && (folder.st_mode & S_IWGRP)));
}

// `path` at its last slash: its folder and its last part ("." for none).
struct split_path {
    std::string folder, leaf;
};
split_path split(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    split_path parts{slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash),
                     slash == std::string::npos ? path : path.substr(slash + 1)};
    if (parts.leaf.empty())
        parts.leaf.push_back('.');
    return parts;
}

// The held folder `dir`'s real path, as the system names it now; "" when
// it cannot be had. Without /proc (a chroot), the current folder's name is
// taken there and the process goes back.
std::string folder_path(int dir) {
    std::string path(PATH_MAX, '\0');
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(dir);
    const ssize_t n = readlink(by_descriptor.c_str(), path.data(), path.size());
    if (n > 0 && static_cast<std::size_t>(n) < path.size())
        return path.substr(0, static_cast<std::size_t>(n));
    const int here = open(".", hold_flags | O_DIRECTORY);
    path.clear();
    if (here >= 0 && fchdir(dir) == 0) {
        if (char *cwd = getcwd(nullptr, 0); cwd != nullptr) {
            path = cwd;
            std::free(cwd);
        }
        if (fchdir(here) != 0) { // GCOVR_EXCL_START: the folder it started in no longer lets it in
            write_to_stderr("lfswap: the current folder cannot be entered again\n");
            std::_Exit(1);
        } // GCOVR_EXCL_STOP
    }
    if (here >= 0)
        close(here);
    return path;
}

chosen_kind kind_of(mode_t mode) {
    return S_ISREG(mode) ? chosen_kind::file
           : S_ISFIFO(mode) ? chosen_kind::fifo
           : S_ISCHR(mode) || S_ISBLK(mode) ? chosen_kind::device
           : S_ISDIR(mode) ? chosen_kind::folder
                           : chosen_kind::other;
}

void close_held(io_handle *h) {
    if (is_open_handle(*h))
        close(fd_of(*h));
    *h = invalid_handle;
}

// Nothing is at `leaf` in the held folder `dir` (taken over): a file is to
// be made there, and asked about when a link led there.
chosen_state to_make(int dir, const std::string &leaf, chosen_output *chosen) {
    chosen->folder = handle_of(dir), chosen->leaf = leaf, chosen->made = true;
    if (!chosen->linked)
        return chosen_state::free;
    chosen->real = folder_path(dir);
    return chosen->real.empty() ? chosen_state::refused : chosen_state::taken;
}

// `it`, no link, found at `leaf` in the held folder `dir` (both taken over).
chosen_state found(int dir, int it, const std::string &leaf, const struct stat &folder, const struct stat &st,
                   chosen_output *chosen) {
    chosen->folder = handle_of(dir), chosen->handle = handle_of(it), chosen->leaf = leaf;
    chosen->kind = kind_of(st.st_mode);
    chosen->others = st.st_uid != geteuid();
    chosen->known = true;
    chosen->id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    chosen->real = folder_path(dir);
    return chosen->real.empty() || !may_write_in_sticky(folder, st) ? chosen_state::refused : chosen_state::taken;
}

// What `leaf` reaches in the held folder `dir` (taken over): the file
// there, held, or where a file is to be made.
chosen_state resolve(int dir, std::string leaf, chosen_output *chosen) {
    for (int links = 0; dir >= 0; ++links) {
        const int it = open_at(dir, leaf.c_str(), hold_flags | O_NOFOLLOW);
        if (it < 0 && errno == ENOENT)
            return to_make(dir, leaf, chosen);
        struct stat folder, st;
        if (it < 0 || fstat(it, &st) != 0 || fstat(dir, &folder) != 0) {
            if (it >= 0)
                close(it);
            break;
        }
        if (!S_ISLNK(st.st_mode))
            return found(dir, it, leaf, folder, st, chosen);
        std::string text(PATH_MAX, '\0');
        const ssize_t n = readlinkat(it, "", text.data(), text.size());
        close(it);
        if (n <= 0 || static_cast<std::size_t>(n) >= text.size() || links == max_links || !may_follow(folder, st))
            break;
        text.resize(static_cast<std::size_t>(n));
        chosen->linked = true;
        const split_path next = split(text);
        leaf = next.leaf;
        const int next_dir = open_at(dir, next.folder.c_str(), hold_flags | O_DIRECTORY);
        close(dir);
        dir = next_dir;
    }
    if (dir >= 0)
        close(dir);
    return chosen_state::refused;
}

// A held name's real path: its folder's, then its own last part.
chosen_state named(chosen_state state, chosen_output *chosen) {
    if (state == chosen_state::taken && chosen->leaf != ".") {
        if (!chosen->real.ends_with('/'))
            chosen->real.push_back('/');
        chosen->real.append(chosen->leaf);
    }
    if (state == chosen_state::refused)
        release_chosen(chosen);
    return state;
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether nobody but this user can put another file under the user's
// `file` in `folder`: a folder of the user's own that no one else may
// write, or may write but not rename or remove another's file in (sticky).
bool name_is_ours(const struct stat &folder, const struct stat &file) {
    return folder.st_uid == geteuid() &&
           (!(folder.st_mode & (S_IWGRP | S_IWOTH)) || ((folder.st_mode & S_ISVTX) && file.st_uid == geteuid()));
}

// The held file itself, opened through /proc/self/fd without its name
// being looked up. Without /proc (a chroot, or /proc unmounted while the
// question waited), its name in the held folder is opened once it is seen
// to be that same regular file and no link, and only where no one else can
// put another file there between the look and the open: nothing else is
// opened to be written (a FIFO put there would let its reader in, or the
// open wait).
int reopen(const chosen_output &chosen, int flags) {
    const int held = fd_of(chosen.handle), dir = fd_of(chosen.folder);
    struct stat folder, st, now;
    if (fstat(dir, &folder) != 0 || fstat(held, &st) != 0 || !may_write_in_sticky(folder, st))
        return -1;
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(held);
    int fd = open_at(AT_FDCWD, by_descriptor.c_str(), flags);
    if (fd >= 0 || errno != ENOENT || access("/proc/self/fd", F_OK) == 0)
        return fd;
    if (!S_ISREG(st.st_mode) || !name_is_ours(folder, st) ||
        fstatat(dir, chosen.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(now.st_mode) || !same_file(now, st))
        return -1;
    // Non-blocking, in case a FIFO was put there since: then the open does
    // not wait for a reader, and the check below refuses it.
    fd = open_at(dir, chosen.leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0 && (fstat(fd, &now) != 0 || !same_file(now, st))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace

chosen_state hold_chosen(const char *path, std::uint32_t, std::uint32_t, chosen_output *chosen) {
    *chosen = {};
    if (path == nullptr || *path == '\0')
        return chosen_state::refused;
    // The walk below counts the links of the last place, and the kernel
    // those of each folder part on its own; in one lookup the kernel gives
    // up after 40 in all. A name it gives up on is no name here either.
    if (const int whole = open_at(AT_FDCWD, path, hold_flags); whole >= 0)
        close(whole);
    else if (errno == ELOOP)
        return chosen_state::refused;
    const split_path parts = split(path);
    return named(resolve(open_at(AT_FDCWD, parts.folder.c_str(), hold_flags | O_DIRECTORY), parts.leaf, chosen),
                 chosen);
}

io_handle open_chosen(chosen_output *chosen, std::uint32_t access, std::uint32_t share, std::uint32_t attributes,
                      chosen_state *appeared) {
    *appeared = chosen_state::free;
    bool no_wait = false;
    const int flags = open_flags(access, attributes, &no_wait);
    int fd = -1;
    if (chosen->made) {
        // Made, never opened: O_EXCL refuses whatever is there by then, a
        // symlink too, which is then held and asked about.
        fd = open_at(fd_of(chosen->folder), chosen->leaf.c_str(), flags | O_CREAT | O_EXCL);
        if (fd < 0 && errno == EEXIST) {
            const int dir = fcntl(fd_of(chosen->folder), F_DUPFD_CLOEXEC, 0);
            const std::string leaf = chosen->leaf;
            const bool linked = chosen->linked;
            release_chosen(chosen);
            chosen->linked = linked;
            *appeared = named(resolve(dir, leaf, chosen), chosen);
            if (*appeared == chosen_state::free) // gone again: a failed try, not a loop
                *appeared = named(chosen_state::refused, chosen);
            return invalid_handle;
        }
    } else if (is_open_handle(chosen->handle)) {
        fd = reopen(*chosen, flags);
    }
    release_chosen(chosen);
    return opened(fd, access, share, no_wait, false);
}

void release_chosen(chosen_output *chosen) {
    close_held(&chosen->handle);
    close_held(&chosen->folder);
    *chosen = {};
}
