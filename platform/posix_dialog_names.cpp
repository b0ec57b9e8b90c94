// POSIX backend, the terminal dialog's names: the filter pairs, `~`, the
// folders and their entries, the full path of a typed name, and the header
// wrapped to the window.
#include "posix_dialog.h"
#include "posix_terminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tty_dialog {

namespace {

// The filter pairs of a record: each display text, then its patterns.
struct filter_pair {
    std::string text;
    std::vector<std::string> patterns;
};

std::vector<filter_pair> filter_pairs(const char *filter) {
    std::vector<filter_pair> pairs;
    for (const char *p = filter; p != nullptr && *p != '\0';) {
        const char *pattern = p + std::strlen(p) + 1;
        filter_pair f{p, {}};
        const std::string list = pattern;
        for (std::size_t at = 0; at <= list.size();) {
            std::size_t semi = std::min(list.find(';', at), list.size());
            f.patterns.push_back(list.substr(at, semi - at));
            at = semi + 1;
        }
        pairs.push_back(f);
        p = pattern + std::strlen(pattern) + 1;
    }
    return pairs;
}

bool matches_filter(const dialog_state &st, const std::string &name) {
    for (const std::string &p : st.patterns)
        if (p == "*.*" || p == "*" || fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
            return true;
    return false;
}

} // namespace

std::size_t shown_width(const std::string &text) {
    std::size_t w = 0;
    for (unsigned char c : text)
        w += (c & 0xC0) != 0x80;
    return w;
}

// Selects pair `pair` (1 on) and answers the "Files of type" line for it.
std::string select_pair(dialog_state &st, std::uint32_t pair) {
    const std::vector<filter_pair> pairs = filter_pairs(st.filter);
    st.pair = pair >= 1 && pair <= pairs.size() ? pair : 1;
    st.patterns = pairs.empty() ? std::vector<std::string>{} : pairs[st.pair - 1].patterns;
    std::string line = "  Files of type:";
    for (std::size_t i = 0; i < pairs.size(); ++i)
        line += i + 1 == st.pair ? "  [" + pairs[i].text + "]" : "   " + pairs[i].text + " ";
    return line + "\n";
}

bool names_home(const std::string &typed) { return typed == "~" || typed.starts_with("~/"); }

// HOME is put for `~` only when it is the absolute path of a folder: a
// relative one would be read from wherever the dialog stands, and a name
// that is no folder would turn `~/x` into a file nobody meant.
bool has_home() {
    const char *home = std::getenv("HOME");
    struct stat st;
    return home != nullptr && home[0] == '/' && stat(home, &st) == 0 && S_ISDIR(st.st_mode);
}

// `~` and `~/...` name the home folder, as in a shell.
std::string with_home(const std::string &typed) {
    if (!has_home() || !names_home(typed))
        return typed;
    return std::getenv("HOME") + typed.substr(1);
}

winsize window_size(const dialog_state &st) {
    winsize ws{};
    if (ioctl(st.tty, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0)
        ws.ws_col = 80;
    if (ws.ws_row == 0)
        ws.ws_row = 24;
    ws.ws_col = std::min(ws.ws_col, most_columns);
    ws.ws_row = std::min(ws.ws_row, most_rows);
    return ws;
}

// `text` (lines each starting with their indent) wrapped at word
// boundaries to `width` columns: a narrow window would otherwise break its
// words ("Selectio" / "n"). A continued line keeps the indent.
std::string wrapped(const std::string &text, std::size_t width) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (shown_width(line) <= width) { // as it is, its spacing kept
            out += line + "\n";
            continue;
        }
        const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
        std::string current = line.substr(0, indent);
        std::size_t used = indent;
        bool first = true;
        for (std::size_t w = indent; w < line.size();) {
            const std::size_t next = std::min(line.find(' ', w), line.size());
            const std::string word = line.substr(w, next - w);
            w = next + 1;
            if (word.empty())
                continue;
            const std::size_t wide = shown_width(word);
            if (!first && used + 1 + wide > width) {
                out += current + "\n";
                current = line.substr(0, indent);
                used = indent;
                first = true;
            }
            if (!first)
                current += ' ';
            current += word;
            used += (first ? 0 : 1) + wide;
            first = false;
        }
        out += current + "\n";
    }
    return out;
}

bool is_folder(const std::string &path) {
    struct stat st;
    return stat(with_home(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of `folder` that start with `prefix`: folders always, files
// that the filter lets through, hidden ones only for a prefix that starts
// with ".". Folders first, each group in name order.
std::vector<entry> entries(const dialog_state &st, const std::string &folder, const std::string &prefix,
                           bool *unreadable) {
    std::vector<entry> found;
    const std::string where = folder.empty() ? "./" : with_home(folder);
    DIR *d = opendir(where.c_str());
    if (unreadable != nullptr)
        *unreadable = d == nullptr;
    if (d == nullptr)
        return found;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (name[0] == '.' && (prefix.empty() || prefix[0] != '.'))
            continue;
        std::string path = where;
        path += '/';
        path += name;
        bool folder_entry = is_folder(path);
        if (folder_entry || matches_filter(st, name))
            found.push_back({name, folder_entry});
    }
    closedir(d);
    std::sort(found.begin(), found.end(), [](const entry &a, const entry &b) {
        return a.folder != b.folder ? a.folder : a.name < b.name;
    });
    return found;
}

// The typed text up to the cursor, split into its folder and the start of
// the name in it. (A lone `~` never comes here: Tab makes it `~/` first.)
void split_typed(const std::string &typed, std::string *folder, std::string *prefix) {
    std::size_t slash = typed.find_last_of('/');
    *folder = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    *prefix = slash == std::string::npos ? typed : typed.substr(slash + 1);
}

// A dot anywhere in the last part, its first character included, as the
// Windows dialog has it: ".profile" and "d/.profile" name those files.
bool has_extension(const std::string &name) {
    std::size_t slash = name.find_last_of('/');
    std::size_t dot = name.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::string on_line(const std::string &name) { return escaped(name); }

// Decoded a character at a time in the locale, as escaped() encoded it: a
// backslash that is the second byte of a double-byte character (Big5, GBK)
// is part of that character, not an escape.
std::string from_line(const std::string &text, bool *zero) {
    std::string name;
    if (zero != nullptr)
        *zero = false;
    auto octal = [&text](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '7'; };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = character_at(text.data() + i, text.size() - i).length;
        if (len > 1) { // a character of several bytes
            name.append(text, i, len);
            i += len;
            continue;
        }
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            name += '\\';
            i += 2;
        } else if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3) && text[i + 1] <= '3') {
            const char byte = static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            if (byte == '\0' && zero != nullptr)
                *zero = true;
            name += byte;
            i += 4;
        } else {
            name += text[i++];
        }
    }
    return name;
}

// getcwd with a buffer of its own size: a folder deeper than PATH_MAX
// still has its path.
std::string current_folder(bool *gone) {
    *gone = false;
    char *here = getcwd(nullptr, 0);
    if (here == nullptr) {
        *gone = errno == ENOENT;
        return "";
    }
    std::string path = here;
    std::free(here);
    return path;
}

// The full path of a typed name, as the kernel will reach it: `~` for the
// home folder, a relative name joined to the current folder, and the
// folder part made real with realpath. `..` is never taken off by text:
// after a symlink it leads where the link leads. Empty with `gone` set
// when the current folder no longer exists.
std::string full_path(const std::string &typed, bool *gone) {
    std::string name = with_home(typed);
    *gone = false;
    const std::size_t slash = name.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    if (char *real = realpath(folder.c_str(), nullptr)) {
        folder = real;
        std::free(real);
    } else if (name[0] != '/') {
        const std::string here = current_folder(gone);
        if (here.empty())
            return "";
        folder = here + "/" + folder;
    }
    return folder == "/" ? "/" + leaf : folder + "/" + leaf;
}

} // namespace tty_dialog
