// Scratch folders and the files in them (however deep), locales made for a
// run, and the text a run is expected to write: the announcement, the
// percentage fields and the diagnostics, matched as regular expressions.
#include "tests/support/tool_run.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

// mkdtemp replaces the six trailing X's in `tmpl` itself with a unique suffix and creates the
// folder with mode 0700, so `tmpl` holds the real name only once the call has succeeded.
scratch_dir::scratch_dir() {
    char tmpl[] = "/tmp/lfswap-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

scratch_dir::~scratch_dir() {
    // Every filesystem call below reports into `ec` rather than throwing, so nothing escapes the
    // destructor; when remove_all reports failure, the shell's rm gets a second attempt.
    std::error_code ec;
    // Tests may leave read-only files behind; give write access back first.
    for (auto &e : std::filesystem::recursive_directory_iterator(path, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // Folders deeper than PATH_MAX are beyond remove_all; rm walks them.
    if (std::filesystem::remove_all(path, ec) == static_cast<std::uintmax_t>(-1) || ec)
        (void)std::system(("rm -rf -- '" + path + "'").c_str());
}

namespace {

// A descriptor of `folder` reached a name at a time, made as it goes with
// `create`: a path longer than PATH_MAX opens no other way. -1 on failure.
int folder_fd(const std::string &folder, bool create) {
    // An absolute path from its first folder, not from "/": qemu-user with
    // a library prefix (QEMU_LD_PREFIX) takes "/" for the prefix's root.
    const std::size_t first = folder.starts_with('/') ? std::min(folder.find('/', 1), folder.size()) : 0;
    // The walk starts from an O_PATH descriptor of the first folder. For "/tmp/x/y", `first` is 4,
    // so "/tmp" is opened and the loop begins at that slash. For a relative path it starts from
    // the current folder.
    int fd = open(first > 0 ? folder.substr(0, first).c_str() : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // One name between slashes per round; once a step fails, fd is -1, the loop stops and -1 is
    // returned.
    for (std::size_t at = first; fd >= 0 && at < folder.size();) {
        const std::size_t end = std::min(folder.find('/', at), folder.size());
        const std::string name = folder.substr(at, end - at);
        at = end + 1;
        // Empty names come from the slash at `first`, from doubled slashes and from a trailing
        // slash; skipping them leaves fd where it was.
        if (name.empty())
            continue;
        if (create)
            (void)mkdirat(fd, name.c_str(), 0755);
        const int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // The parent's descriptor is closed whether openat succeeded or not, so the walk never
        // holds more than the one it goes on from.
        close(fd);
        fd = next;
    }
    return fd;
}

} // namespace

// Creates every missing folder along `path`, as mkdir -p does, even past PATH_MAX. The message
// cuts the path to 200 characters because it can be far longer.
void make_folders(const std::string &path) {
    const int fd = folder_fd(path, true);
    if (fd < 0)
        throw std::runtime_error("cannot make " + path.substr(0, 200) + "...");
    close(fd);
}

// The stream state is checked after the write, so a file that could not be opened throws as well
// as a failed write; trunc drops any earlier content.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

// Finds the first offset where the two differ and shows up to 16 bytes from there on each side.
// "abcX" against "abcY" gives offset 3, "X" where "Y" was expected. When one is a prefix of the
// other, the offset is the shorter length and that side's excerpt is empty.
testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected) {
    if (actual == expected)
        return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return testing::AssertionFailure() << "the bytes part at offset " << at << " (" << actual.size()
                                       << " bytes, expected " << expected.size() << "): "
                                       << testing::PrintToString(actual.substr(at, 16)) << " where "
                                       << testing::PrintToString(expected.substr(at, 16)) << " was expected";
}

std::string read_file(const std::string &path) {
    // A path of PATH_MAX or more cannot be opened whole. Everything before the last slash is
    // reached with folder_fd, then the last name is opened with openat. Any failure along the way
    // returns an empty string.
    if (path.size() >= PATH_MAX) {
        const std::size_t slash = path.rfind('/');
        const int folder = folder_fd(path.substr(0, slash), false);
        const int fd = folder >= 0 ? openat(folder, path.c_str() + slash + 1, O_RDONLY | O_CLOEXEC) : -1;
        if (folder >= 0)
            close(folder);
        std::string bytes;
        char buf[4096];
        // Reads in 4096-byte chunks until read returns 0 at the end or -1 on error.
        for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
            bytes.append(buf, static_cast<std::size_t>(n));
        if (fd >= 0)
            close(fd);
        return bytes;
    }
    // Short paths take the whole file in one insertion of the file buffer.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// `name` is split at its first dot: the part before it goes to -i as the locale source, the part
// after it to -f as the character map, and the result is written to folder/name (for
// "en_US.UTF-8": -i en_US -f UTF-8). localedef is run without the runner, and an exit status of 0
// or 1 counts as made.
bool make_locale(const std::string &folder, const std::string &name) {
    std::filesystem::create_directories(folder);
    run_options plain;
    plain.no_runner = true;
    const std::size_t dot = name.find('.');
    // Locale files hold numbers in the byte order of the machine that reads them.
    const char *order = std::endian::native == std::endian::big ? "--big-endian" : "--little-endian";
    return run_program("localedef", {order, "-i", name.substr(0, dot), "-f", name.substr(dot + 1), folder + "/" + name},
                       folder, "", plain)
               .status <= 1;
}

// stat follows symbolic links, so a link whose target is gone counts as missing.
bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string text_lines(int lines, const std::string &eol) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
        s.append(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
        s += eol;
    }
    return s;
}

std::string percent_fields(const std::vector<int> &values) {
    std::string s;
    char field[16];
    for (int v : values) {
        // Each field is a space, the value right-aligned in three columns, a space and '%'. The
        // six backspaces then put the cursor back over those six characters: 7 gives "   7 %". A
        // value above 999 widens the field past six, and the 16-byte buffer holds any int.
        std::snprintf(field, sizeof field, " %3d %%", v);
        s += field;
        s += "\b\b\b\b\b\b";
    }
    return s;
}

std::string announcement(const std::string &in, const std::string &out, bool dos_input) {
    return in + (dos_input ? " is a DOS file " : " is a UNIX file ") + out +
           (dos_input ? " will be a UNIX file\n" : " will be a DOS file\n");
}

namespace {
// Puts a backslash before every regex special character so the text matches only itself; "$&" in
// the replacement is the matched character, so "a.b" becomes "a\.b".
std::string literal(const std::string &text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}
} // namespace

std::string diagnostic(const std::string &message, const std::string &source) {
    // One diagnostic block: a newline, the source line (any non-empty line when `source` is
    // empty), a line of digits, the escaped message and a newline.
    return "\n" + (source.empty() ? std::string("[^\n]+") : literal(source)) + "\n[0-9]+\n" + literal(message) + "\n";
}

std::string diagnostic_chain(const std::vector<std::string> &messages, bool whole) {
    // Each block opens with its own newline after the previous one's closing newline, so the chain
    // expects an empty line between messages. The chain must always end the text, and with `whole`
    // it must also start it.
    std::string pattern = whole ? "^" : "";
    for (const std::string &m : messages)
        pattern += diagnostic(m);
    return pattern + "$";
}

std::vector<int> percent_values(const std::string &text) {
    // Matches exactly the fields percent_fields writes, in order; stoi skips the leading spaces of
    // the three columns, so "  42" gives 42. A field wider than three digits is not matched.
    static const std::regex field(" ([ 0-9]{3}) %\b\b\b\b\b\b");
    std::vector<int> v;
    for (std::sregex_iterator it(text.begin(), text.end(), field), end; it != end; ++it)
        v.push_back(std::stoi((*it)[1].str()));
    return v;
}

bool contains_match(const std::string &text, const std::string &pattern) {
    // The pattern is compiled on every call, and an invalid one throws std::regex_error;
    // regex_search accepts a match anywhere in the text.
    return std::regex_search(text, std::regex(pattern));
}
