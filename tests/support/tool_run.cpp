// Running programs as a user would: the executables under test, the runner
// in front of them, the command made ready before fork, and a run through
// pipes with its input fed and its output gathered.
#include "tests/support/tool_run.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

namespace {
std::string from_env(const char *name, const char *built) {
    const char *e = std::getenv(name);
    // A variable that is set but empty counts as unset, so the compiled-in `built` applies.
    return e != nullptr && *e != '\0' ? e : built;
}
} // namespace

// Each executable comes from its environment variable when one is set, otherwise from the constant
// built into the tests.
std::string tool_exe() { return from_env("LFSWAP_TEST_EXE", LFSWAP_EXE); }
std::string fixed_date_exe() { return from_env("LFSWAP_TEST_FIXED_DATE_EXE", LFSWAP_FIXED_DATE_EXE); }
std::string unstamped_exe() { return from_env("LFSWAP_TEST_UNSTAMPED_EXE", LFSWAP_UNSTAMPED_EXE); }
std::string probe_exe() { return from_env("LFSWAP_TEST_PROBE_EXE", LFSWAP_PROBE_EXE); }
// Without its own variable, this one falls back to tool_exe(), which honours its own override.
std::string ansi_exe() { return from_env("LFSWAP_TEST_ANSI_EXE", tool_exe().c_str()); }
// Only the exact value "1" counts.
bool dialog_invisible() { return from_env("LFSWAP_TEST_NO_DIALOG", "") == "1"; }

// The runner is one word placed before `exe`; it is not split on spaces.
std::vector<std::string> command_words(const std::string &exe, const std::vector<std::string> &args) {
    std::vector<std::string> words;
    const char *runner = std::getenv("LFSWAP_TEST_RUNNER");
    if (runner != nullptr && *runner != '\0')
        words.push_back(runner);
    words.push_back(exe);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

bool under_runner() { return !from_env("LFSWAP_TEST_RUNNER", "").empty(); }

// qemu-user answers uname with the machine it emulates; a program of the
// build machine's own (uname) gets the kernel's.
bool under_emulation() {
    static const bool emulated = [] {
        utsname own{};
        run_options plain;
        plain.no_runner = true;
        // Runs the system uname without the runner and compares it with the kernel's machine name.
        // A failed run has empty output and so also counts as emulated, while a failing uname()
        // call gives false. The answer is computed once per process.
        return uname(&own) == 0 && run_program("uname", {"-m"}, "/", "", plain).out != std::string(own.machine) + "\n";
    }();
    return emulated;
}

namespace {
// Resolves `name` before fork, as a shell would. A name with a slash is used as given; otherwise
// the first PATH entry where it is executable wins, including the entry after the last colon. With
// no match `name` is returned unchanged, so execve fails and the child exits 127.
std::string on_path(const std::string &name) {
    if (name.find('/') != std::string::npos)
        return name;
    std::string dirs = from_env("PATH", "/usr/bin:/bin");
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t colon = std::min(dirs.find(':', at), dirs.size());
        std::string candidate = dirs.substr(at, colon - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = colon + 1;
    }
    return name;
}
} // namespace

// Everything that allocates happens here, in the parent, so exec() after fork only reads ready
// arrays.
prepared_command::prepared_command(std::vector<std::string> command, const std::vector<std::string> &extra_env,
                                   std::vector<int> ignored)
    : path(on_path(command.at(0))), words(std::move(command)), ignored_signals(std::move(ignored)) {
    // Entries from `extra_env` that carry '=' come first in the new environment.
    for (const auto &x : extra_env)
        if (x.find('=') != std::string::npos)
            env.push_back(x);
    // An inherited entry is dropped when an extra entry names the same variable: {"DISPLAY=",
    // "LANG"} replaces DISPLAY with an empty value and removes LANG. The trailing '=' in the
    // compare keeps LANG from matching LANGUAGE.
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto &x : extra_env) // a NAME without "=" removes it
            replaced = replaced || (x.find('=') == std::string::npos ? x + "=" : x).compare(0, name.size(), name) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    // argv points into the strings of `words` and envp into those of `env`, so neither vector may
    // change after this.
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
}

void prepared_command::exec() const {
    // The test process ignores SIGPIPE; a program started from a shell does not.
    struct sigaction dfl {}, ign {};
    dfl.sa_handler = SIG_DFL;
    ign.sa_handler = SIG_IGN;
    // Defaults are set first so that `ignored_signals` can still override any of them. If execve
    // returns, the child exits 127.
    for (int sig : {SIGPIPE, SIGXFSZ, SIGHUP, SIGINT, SIGTSTP})
        sigaction(sig, &dfl, nullptr);
    for (int sig : ignored_signals)
        sigaction(sig, &ign, nullptr);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
}

std_pipes::std_pipes() {
    // All six ends are close-on-exec, so only the copies that become_child_stdio puts on 0–2 (dup2
    // clears the flag) reach the program.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
}

void std_pipes::become_child_stdio(bool keep_stdin) const {
    // With `keep_stdin`, descriptor 0 stays as it was, for example on the terminal.
    if (!keep_stdin)
        dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        close(fd);
}

void std_pipes::keep_parent_ends() {
    // The parent closes the child's ends so that its reads see end of file once the child and its
    // descendants close theirs, and a child reading stdin sees end of file once in[1] closes.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in[0] = out[1] = err[1] = -1;
    signal(SIGPIPE, SIG_IGN); // a run that ends early must not kill the test
}

namespace {
std::vector<std::string> launch_words(const std::string &exe, const std::vector<std::string> &args, bool no_runner) {
    // Without the runner the command is `exe` alone; otherwise the runner goes in front. `args`
    // follow in both cases.
    std::vector<std::string> words = no_runner ? std::vector<std::string>{exe} : command_words(exe, {});
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

launcher::launcher(const std::string &exe, const std::vector<std::string> &args, const std::string &dir,
                   const launch_options &o, const std::vector<std::string> &more_env)
    : command(launch_words(exe, args, o.no_runner), joined(o.env, more_env), o.ignored_signals), options(o) {
    // `as_nobody` holds only when the tests run as root; elsewhere the child runs as the current
    // user instead of failing in setuid and exiting 126.
    options.as_nobody = o.as_nobody && geteuid() == 0;
    // Cut at slashes into parts shorter than PATH_MAX, each after the first
    // relative to the one before.
    for (std::size_t at = 0; at < dir.size();) {
        // A 5000-byte dir with PATH_MAX at 4096 becomes a part up to the last slash before index
        // 4095, then the rest, each chdir going on from where the one before left off. A short dir
        // stays one part.
        std::size_t end = dir.size();
        if (end - at >= PATH_MAX)
            end = dir.rfind('/', at + PATH_MAX - 1);
        if (end == std::string::npos || end <= at)
            end = dir.size(); // one name longer than that: chdir says so
        cwd_parts.push_back(dir.substr(at, end - at));
        at = end + 1;
    }
}

// Runs in the child, in this order: closes, limits, folder, identity, exec. Failures before exec
// exit 126, distinct from exec's 127.
void launcher::start() const {
    for (int fd : options.closed_fds)
        close(fd);
    if (options.file_size_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.open_files_limit >= 0) { // the runner's own descriptors (ctest's log) would count
        close_range(3, ~0U, 0);
        const rlimit limit{static_cast<rlim_t>(options.open_files_limit), static_cast<rlim_t>(options.open_files_limit)};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (const std::string &part : cwd_parts)
        if (chdir(part.c_str()) != 0)
            _exit(126);
    // The group must change first, because once the user id is given up the group can no longer be
    // changed.
    if (options.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(126);
    command.exec();
}

// The launcher is built before fork. The parent then feeds `input` and gathers both outputs with
// poll until both reach end of file or the deadline passes.
tool_result run_program(const std::string &exe, const std::vector<std::string> &args,
                        const std::string &cwd, const std::string &input, const run_options &options) {
    // A run through pipes has no terminal; under Wine it gets no display
    // either, or a dialog window would wait there for nobody.
    std::vector<std::string> no_display;
    // "DISPLAY=" sets the variable to empty rather than removing it, and it is added only when a
    // display is set.
    if (under_runner() && !options.no_runner && std::getenv("DISPLAY") != nullptr)
        no_display.push_back("DISPLAY=");
    const launcher child(exe, args, cwd, options, no_display);

    std_pipes pipes;
    pid_t pid = fork();
    if (pid == 0) {
        // Async-signal-safe calls only, from here to exec.
        pipes.become_child_stdio();
        // No controlling terminal: prompts and dialogs must not reach the
        // developer's screen.
        setsid();
        child.start();
    }
    pipes.keep_parent_ends();

    tool_result r;
    std::size_t fed = 0;
    int in_fd = pipes.in[1];
    // With no input and no `hold_stdin`, stdin closes at once and the child reads end of file;
    // with `hold_stdin` the pipe stays open even after all input is written.
    if (input.empty() && !options.hold_stdin) {
        close(in_fd);
        in_fd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {pipes.out[0], POLLIN, 0};
        if (err_open) fds[n++] = {pipes.err[0], POLLIN, 0};
        // stdin is polled only while bytes remain to be written.
        if (in_fd >= 0 && fed < input.size()) fds[n++] = {in_fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // On a timeout or a poll failure the child is killed and the loop ends; waitpid below
        // still collects it, giving status 137.
        if (left.count() <= 0 || poll(fds, n, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == in_fd) {
                // A partial write moves `fed` on. A write to a pipe the child has closed returns
                // -1 (SIGPIPE is ignored), and stdin is then closed.
                ssize_t w = write(in_fd, input.data() + fed, input.size() - fed);
                if (w > 0)
                    fed += static_cast<std::size_t>(w);
                if (w < 0 || (fed == input.size() && !options.hold_stdin)) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            bool is_out = fds[i].fd == pipes.out[0];
            // Both end of file and a read error mark that stream as finished.
            if (got <= 0) {
                (is_out ? out_open : err_open) = false;
                continue;
            }
            (is_out ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    close(pipes.out[0]);
    close(pipes.err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // This is the exit code, or 128 plus the signal number as a shell reports it.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

tool_result run_tool_redirected(const std::string &redirect, const std::vector<std::string> &args,
                                const std::string &cwd, run_options options) {
    // sh -c 'exec "$@" REDIRECT' sh tool args: "sh" becomes $0, the command words become $1
    // onwards, and the shell applies the redirect before replacing itself with the tool.
    std::vector<std::string> words = {"-c", "exec \"$@\" " + redirect, "sh"};
    for (const auto &word : command_words(tool_exe(), args))
        words.push_back(word);
    // The runner is already in the words from command_words; without this, run_program would also
    // put it in front of /bin/sh.
    options.no_runner = true;
    return run_program("/bin/sh", words, cwd, "", options);
}
