// POSIX backend, the terminal dialog's line editor: libedit on the guarded
// terminal, in the user's locale, with the dialog's keys bound (Tab, Esc
// Return, Ctrl-T, the escape sequences read whole) and every key read
// through the terminal guard.
#include "posix_dialog.h"
#include "posix_terminal.h"

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tty_dialog {

dialog_state &state_of(EditLine *el) {
    void *p = nullptr;
    el_get(el, EL_CLIENTDATA, &p);
    return *static_cast<dialog_state *>(p);
}

// Names chosen in this run, for the up arrow; null when libedit could not
// make a history (out of memory), which every use must allow for: libedit
// itself would crash on it. The dialog then works without one.
History *chosen_names() {
    static History *h = [] {
        History *made = history_init();
        HistEvent ev;
        if (made != nullptr)
            history(made, &ev, H_SETSIZE, 100);
        return made;
    }();
    return h;
}

std::string line_of(EditLine *el, bool to_cursor) {
    const LineInfo *li = el_line(el);
    return std::string(li->buffer, static_cast<std::size_t>((to_cursor ? li->cursor : li->lastchar) - li->buffer));
}

namespace {

// Esc, then return: the dialog is cancelled.
extern "C" unsigned char cancel_dialog(EditLine *el, int) {
    state_of(el).cancelled = true;
    return CC_NEWLINE;
}

// Ctrl-T: the next filter pair, shown on a new "Files of type" line.
extern "C" unsigned char next_filter(EditLine *el, int) {
    dialog_state &st = state_of(el);
    std::string line = "\n";
    line += wrapped(select_pair(st, st.pair + 1), window_size(st).ws_col);
    tty_write(st, line);
    st.last_tab.clear();
    return CC_REDISPLAY;
}

// Up and Ctrl-P: the names chosen before in this run, the latest first;
// Down and Ctrl-N back towards the line being typed, which is kept. On
// that line itself they change nothing: libedit's own next-history would
// empty it.
unsigned char walk_names(EditLine *el, int by) {
    dialog_state &st = state_of(el);
    History *names = chosen_names();
    HistEvent ev;
    const int kept = names != nullptr && history(names, &ev, H_GETSIZE) == 0 ? ev.num : 0;
    const int to = st.names_back + by;
    if (to < 0 || to > kept)
        return CC_REFRESH_BEEP;
    if (st.names_back == 0)
        st.typed_line = line_of(el, false);
    std::string text = st.typed_line;
    if (to > 0 && history(names, &ev, H_FIRST) == 0) {
        for (int i = 1; i < to && history(names, &ev, H_NEXT) == 0;)
            ++i;
        text = ev.str; // as the line showed it: escaped text
    }
    st.names_back = to;
    // In characters, as libedit counts (a line in UTF-8 has more bytes).
    const LineInfoW *li = el_wline(el);
    el_cursor(el, static_cast<int>(li->lastchar - li->cursor));
    li = el_wline(el);
    el_wdeletestr(el, static_cast<int>(li->cursor - li->buffer));
    el_insertstr(el, text.c_str());
    return CC_REFRESH;
}

extern "C" unsigned char earlier_name(EditLine *el, int) { return walk_names(el, 1); }
extern "C" unsigned char later_name(EditLine *el, int) { return walk_names(el, -1); }

// ESC [ and ESC O start a key's escape sequence. It is read here whole, so
// that a key without a binding (PgUp, F5, Insert, any sequence not known)
// puts nothing on the line; libedit's own reading would stop at the first
// byte it does not know and type the rest ("~" for PgDn). The keys that
// edit are passed on as the control keys that do the same.
extern "C" unsigned char key_sequence(EditLine *el, int) {
    std::string key;
    for (;;) { // in bytes, as the terminal sent them: Shift_JIS reads 0x7E as an overline
        wchar_t c = 0;
        if (el_wgetc(el, &c) != 1)
            return CC_EOF;
        const int byte = std::wctob(static_cast<wint_t>(c));
        key += static_cast<char>(byte >= 0 && byte < 0x80 ? byte : '?');
        if (byte < 0x20 || byte > 0x3F)
            break;
    }
    auto move = [el](int by) {
        el_cursor(el, by);
        return static_cast<unsigned char>(CC_CURSOR);
    };
    if (key == "A")
        return earlier_name(el, 0);
    if (key == "B")
        return later_name(el, 0);
    if (key == "C")
        return move(1);
    if (key == "D")
        return move(-1);
    if (key == "H" || key == "1~" || key == "7~")
        return move(-static_cast<int>(line_of(el, true).size()));
    if (key == "F" || key == "4~" || key == "8~")
        return move(static_cast<int>(line_of(el, false).size()));
    if (key == "3~") { // Delete: the character under the cursor
        if (line_of(el, true).size() == line_of(el, false).size())
            return CC_REFRESH_BEEP;
        el_cursor(el, 1);
        el_deletestr(el, 1);
        return CC_REFRESH;
    }
    return CC_REFRESH; // no binding: nothing happens
}

bool same_size(const winsize &a, const winsize &b) { return a.ws_col == b.ws_col && a.ws_row == b.ws_row; }

// libedit asks the terminal its size itself, when it starts and at every
// line, and keeps a copy of the screen that large: one that says it is
// 65535 x 65535 would cost it 9 GB. While the dialog is up, a size past the
// largest it lays out is put down to that on the terminal itself (the line
// editor's destructor puts the terminal's own word back). True when the
// size differs from the one taken last; false too when it cannot be had.
bool sane_size(dialog_state &st) {
    winsize ws{};
    if (ioctl(st.tty, TIOCGWINSZ, &ws) != 0)
        return false;
    if (ws.ws_col > most_columns || ws.ws_row > most_rows) {
        st.said = ws;
        ws.ws_col = std::min(ws.ws_col, most_columns);
        ws.ws_row = std::min(ws.ws_row, most_rows);
        if (ioctl(st.tty, TIOCSWINSZ, &ws) != 0)
            return false;
    } else if (!same_size(ws, st.size)) {
        st.said = {}; // a size of the window's own
    }
    return !same_size(std::exchange(st.size, ws), ws);
}

// The next of the keys ahead (ASCII), as the locale reads its byte: in
// Shift_JIS 0x5C is a yen sign, which the line gives back as 0x5C.
int key_ahead(dialog_state &st, wchar_t *wc) {
    *wc = character_at(st.keys_ahead.data(), 1).code;
    st.keys_ahead.erase(0, 1);
    return 1;
}

// Every key the line editor reads comes through here, from the guarded
// terminal, as a character of the locale that the dialog runs in. Back
// from a stop the edit mode is set again and the line redrawn; after a
// change of the window's size, the line is laid out anew at once.
extern "C" int read_key(EditLine *el, wchar_t *wc) {
    dialog_state &st = state_of(el);
    // el_gets empties the line before its first read, so text meant to
    // start the line is put there now, and the line drawn again from its
    // start (a full redraw counts from the first column).
    if (!st.pending.empty()) {
        const std::string text = std::exchange(st.pending, {});
        el_insertstr(el, text.c_str());
        tty_write(st, "\r");
        el_set(el, EL_REFRESH);
    }
    if (!st.keys_ahead.empty())
        return key_ahead(st, wc);
    char bytes[MB_LEN_MAX];
    std::size_t used = 0;
    for (;;) {
        unsigned char b = 0;
        switch (terminal_read(&b)) {
        case terminal_event::byte: break;
        // A full redraw counts from the first column: it starts a line of
        // its own, or it would follow the line as it stands on the screen.
        case terminal_event::resumed:
            el_set(el, EL_PREP_TERM, 0);
            el_set(el, EL_PREP_TERM, 1);
            tty_write(state_of(el), "\r\n");
            el_set(el, EL_REFRESH);
            continue;
        case terminal_event::resized: // shrunk, the line would show only its tail
            if (!sane_size(st)) // no change, or only the size put down
                continue;
            el_resize(el);
            tty_write(st, "\r\n");
            el_set(el, EL_REFRESH);
            continue;
        case terminal_event::end:
        default:
            st.unreadable = true;
            *wc = 0;
            return -1;
        }
        bytes[used++] = static_cast<char>(b);
        for (;;) {
            const character c = character_at(bytes, used);
            if (c.whole || (used == 1 && b == 0)) { // the byte 0 is a key too (Ctrl-Space)
                *wc = c.code;
                return 1;
            }
            if (c.cut && used < sizeof bytes)
                break; // read on
            if (c.length > 1) { // a character that the line cannot hold goes on it escaped
                st.keys_ahead = escaped(std::string(bytes, used));
                return key_ahead(st, wc);
            }
            // Not a character: dropped, but its last byte may start the next one.
            if (used == 1) {
                used = 0;
                break;
            }
            bytes[0] = static_cast<char>(b);
            used = 1;
        }
    }
}

const char *prompt(EditLine *) { return "File name: "; }

// The codeset of the C locale: ASCII, by glibc's name and by others'.
bool ascii_codeset(const char *cs) {
    return std::strcmp(cs, "ANSI_X3.4-1968") == 0 || std::strcmp(cs, "ASCII") == 0 || std::strcmp(cs, "US-ASCII") == 0;
}

} // namespace

user_locale::user_locale() {
    if (ascii_codeset(user_codeset()) || std::setlocale(LC_CTYPE, "") == nullptr)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

user_locale::~user_locale() { std::setlocale(LC_CTYPE, "C"); }

line_editor::line_editor(dialog_state &state) : st(state) {
    // Guarded before libedit first sets the terminal's modes (in
    // el_init), so that the modes put back are the ones found.
    st.tty = open_terminal();
    guarded = terminal_guard_start(st.tty, true);
    if (!guarded)
        return;
    int in_fd = fcntl(st.tty, F_DUPFD_CLOEXEC, 3), out_fd = fcntl(st.tty, F_DUPFD_CLOEXEC, 3);
    in = in_fd >= 0 ? fdopen(in_fd, "r") : nullptr;
    out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
    if (in == nullptr || out == nullptr)
        return;
    sane_size(st);
    if (ioctl(st.tty, TIOCGWINSZ, &st.size) != 0 || st.size.ws_col > most_columns || st.size.ws_row > most_rows)
        return; // a size that cannot be put down: no line editor
    el = el_init("lfswap", in, out, out);
    if (el == nullptr)
        return;
    el_set(el, EL_CLIENTDATA, &st);
    el_set(el, EL_EDITOR, "emacs");
    el_set(el, EL_PROMPT, prompt);
    // Not libedit's own signal handling: it sends the signal on to the
    // whole process group, and so kills the script that started the
    // tool. The terminal guard takes signals instead (read_key).
    el_set(el, EL_SIGNAL, 0);
    el_set(el, EL_GETCFN, read_key);
    if (chosen_names() != nullptr)
        el_set(el, EL_HIST, history, chosen_names());
    // Wide names: libedit keeps these pointers, where el_set would hand it
    // copies that it never frees (a leak at every opening).
    el_wset(el, EL_ADDFN, L"lfswap-complete", L"complete a file or folder name", complete_name);
    el_wset(el, EL_ADDFN, L"lfswap-cancel", L"cancel the dialog", cancel_dialog);
    el_wset(el, EL_ADDFN, L"lfswap-filter", L"the next filter pair", next_filter);
    el_wset(el, EL_ADDFN, L"lfswap-key", L"a key's escape sequence", key_sequence);
    el_wset(el, EL_ADDFN, L"lfswap-earlier", L"the name chosen before", earlier_name);
    el_wset(el, EL_ADDFN, L"lfswap-later", L"the name chosen after, or the line typed", later_name);
    // Keys bound in wide strings too: libedit would read narrow ones in the
    // locale, where a backslash may be no backslash (Shift_JIS reads 0x5C as
    // the yen sign), and "\\e\\n" would bind nothing.
    const wchar_t *const bindings[][2] = {
        {L"^I", L"lfswap-complete"}, {L"^T", L"lfswap-filter"},
        {L"^U", L"em-kill-line"}, // as at a shell: the whole line goes
        {L"^P", L"lfswap-earlier"}, {L"^N", L"lfswap-later"},
        {L"\\e\\n", L"lfswap-cancel"}, {L"\\e\\r", L"lfswap-cancel"}, {L"\\e\\e", L"lfswap-cancel"},
        // Last: binding the two leads drops libedit's own longer ones.
        {L"\\e[", L"lfswap-key"}, {L"\\eO", L"lfswap-key"}};
    for (const auto &binding : bindings)
        el_wset(el, EL_BIND, binding[0], binding[1], nullptr);
}

line_editor::~line_editor() {
    // A terminal lost to the shell is the shell's: libedit would put its
    // own modes back on it, flushing what was typed there.
    if (el != nullptr && st.unreadable)
        el_set(el, EL_EDITMODE, 0);
    if (el != nullptr)
        el_end(el);
    winsize now{}; // the size put down goes back to the terminal's own, unless the window has changed since
    if (!st.unreadable && st.said.ws_col != 0 && ioctl(st.tty, TIOCGWINSZ, &now) == 0 && same_size(now, st.size))
        ioctl(st.tty, TIOCSWINSZ, &st.said);
    if (guarded)
        terminal_guard_end();
    if (in != nullptr)
        std::fclose(in);
    if (out != nullptr)
        std::fclose(out);
    if (st.tty >= 0)
        close(st.tty);
    st.tty = -1;
}

} // namespace tty_dialog
