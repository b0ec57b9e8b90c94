#include "INCLUDE1/GENERICW.h"

#include "converter/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::uint32_t in_attributes = flag_backup_semantics | attr_hidden | attr_readonly;
constexpr std::uint32_t out_access = access_read | access_write;
constexpr int max_failed_tries = 2;
constexpr int max_in_tries = 3;

// A name for a diagnostic or question on standard error: escaped on a
// terminal, and a missing one shows as "(null)" (formats never receive a
// null pointer).
std::string shown(const char *name) { return name != nullptr ? printable_name(name, false) : "(null)"; }

// Each dialog's record and buffers live as long as the process; the path
// buffer is never cleared, so a dialog opens on the name last chosen in it.
file_dialog_record in_record, out_record;
char in_path[path_capacity], in_title[path_capacity];
char out_path[path_capacity], out_title[path_capacity];
// Pairs of display text and pattern; the literal's own zero ends the list.
constexpr char in_filter[] = "All Files (*.*)\0*.*\0Data Files (*.DAT)\0*.DAT\0";
constexpr char out_filter[] = "All Files (*.*)\0*.*\0Data Files (*.OUT)\0*.OUT\0";

char *pick(file_dialog_record &record, const char *filter, char *path, char *title, const char *caption,
           std::uint32_t flags, const char *default_ext, dialog_result *how, const char *cancel_note = nullptr) {
    record = {};
    record.filter = filter;
    record.filter_index = 1;
    record.path = path;
    record.path_size = path_capacity;
    record.file_title = title;
    record.file_title_size = path_capacity;
    record.title = caption;
    record.flags = flags;
    record.default_ext = default_ext;
    record.cancel_note = cancel_note;
    dialog_result r = show_open_dialog(&record);
    if (how != nullptr)
        *how = r;
    return r == dialog_result::chosen ? path : nullptr;
}

// Text for the one who answers at the console: on standard error, and on
// the console as well when standard error goes elsewhere (a log), or the
// question would be asked where nobody reads it. Each in one write, on the
// screen before a key is read, whatever the stream's buffering.
void tell_user(const std::string &on_stderr, const std::string &on_console) {
    write_to_stderr(on_stderr);
    if (!stderr_is_console())
        write_to_console(on_console);
}

// "aleady" is the question's own spelling, kept on purpose: users and
// scripts that answer it look for these words.
std::string overwrite_question(const std::string &exists_line) {
    return "\n\n" + exists_line +
           "Do you wish to overwrite Y\n"
           "Do you wish to abort     Q\n"
           "Do you wish to append    A\n"
           "Enter a Y, Q, or A ";
}

// A name chosen in a dialog (in overwrite mode) is held by what it reaches
// from the choice on: the question names what is held, and the answer acts
// on that very file, whatever the name reaches by then (another user of
// the folder may have put a symlink there). Nothing is opened for writing
// before the answer. A name that names nothing is made new, never opened:
// whatever is there by then is asked about first.
struct asked_file {
    bool chosen = false; // the name came from a dialog and is held in `hold`
    chosen_state state = chosen_state::refused;
    chosen_output hold;
};

// The question's first line names the file as chosen; the next say what
// that name reaches when it is not plainly the file so named: where its
// links lead (the real path of the file the answer writes, or makes), and
// what it is when it is not a regular file of the user's own.
std::string exists_line(const char *name, const chosen_output &held, std::string (*show)(const char *)) {
    std::string line = show(name) + " aleady exists\n";
    if (held.linked)
        line += "  (a link to " + show(held.real.c_str()) + (held.made ? ", which does not exist yet)\n" : ")\n");
    else if (held.real != name) // a folder on the way is a link, or the name is relative
        line += "  (that is " + show(held.real.c_str()) + ")\n";
    static const char *const kinds[] = {"file", "FIFO", "device", "folder", "socket"};
    if (!held.made && (held.others || held.kind != chosen_kind::file))
        line += std::string("  (") + (held.others ? "another user's " : "a ") + kinds[static_cast<int>(held.kind)] +
                ")\n";
    return line;
}

// Asks what to do with the file held. Only Y, O, A, Q and N (either case)
// answer; another key changes nothing and the next is read.
void ask_overwrite(const char *name, bool *append, asked_file *asked) {
    const std::string on_console = overwrite_question(exists_line(name, asked->hold, console_name));
    tell_user(overwrite_question(exists_line(name, asked->hold, shown)), on_console);
    overwrite_answer answer;
    for (int key; (answer = answer_for_key(key = console_read_key())) == overwrite_answer::ask_again;) {
        // Back from Ctrl-Z and fg the screen holds the shell's lines: ask
        // again there (standard error, if a log, has the question already).
        if (key == console_key_resumed)
            write_to_console(on_console);
    }
    tell_user("\n\n", "\n\n");
    if (answer == overwrite_answer::quit) {
        release_chosen(&asked->hold); // untouched
        quit_run(exit_user_quit);
    }
    if (answer == overwrite_answer::interrupted)
        end_interrupted(); // GCOVR_EXCL_LINE: a Windows console's Ctrl-C key only
    *append = answer == overwrite_answer::append;
}

// Takes hold of a name chosen in a dialog, and asks about what is there.
void hold_and_ask(const char *name, bool *append, asked_file *asked) {
    release_chosen(&asked->hold);
    asked->chosen = true;
    asked->state = hold_chosen(name, out_access, share_read, &asked->hold);
    if (asked->state == chosen_state::taken)
        ask_overwrite(name, append, asked);
}

// One try at the output. A name chosen in the dialog is opened as held:
// what was asked about, emptied unless appended to, or made new (where
// something is there by then, it is asked about first). A command-line
// word, or a name chosen to append to from the start, is opened as `how`
// says.
io_handle open_try(const char *name, bool *append, std::uint32_t how, asked_file *asked) {
    if (!asked->chosen)
        return file_open(name, out_access, share_read, how, attr_normal);
    while (asked->state != chosen_state::refused) {
        chosen_state appeared;
        io_handle h = open_chosen(&asked->hold, out_access, share_read, attr_normal, &appeared);
        asked->state = appeared == chosen_state::free ? chosen_state::refused : appeared; // given up, or held anew
        if (appeared == chosen_state::free) {
            if (h != invalid_handle && !*append && !file_empty(h)) {
                file_close(h);
                h = invalid_handle;
            }
            return h;
        }
        if (appeared == chosen_state::taken)
            ask_overwrite(name, append, asked);
    }
    return invalid_handle;
}

// The output dialog, telling what its cancel leads to.
char *pick_out(dialog_result *how, const char *cancel_note) {
    return pick(out_record, out_filter, out_path, out_title, "Output File Selection", 0, nullptr, how, cancel_note);
}

// Without a dialog no other name can be had: waiting for return first
// would only hang a run that has no terminal. When the output word itself
// asked for the dialog, say so, and that lfswap has no options.
[[noreturn]] void no_output_can_be_chosen(const char *word = nullptr) {
    DIAGNOSTIC("no output file can be chosen");
    if (word != nullptr) {
        std::string starts;
        for (const char *c = option_starts; *c != '\0'; ++c)
            starts += std::string(starts.empty() ? "" : " or ") + *c;
        std::string why =
            "  (an output word beginning with " + starts + " asks for the file dialog, which needs\n  " + dialog_needs();
        if (word[1] != '\0')
            why += ";\n  lfswap takes no options: run it alone to see how it is used";
        why += ")\n";
        write_to_stderr(why);
    }
    std::exit(exit_failure);
}

// Counts a failed try; after the first, waits for return and takes a new
// name from the output dialog. The second ends the tries: no wait follows.
// With `ask` (overwrite mode), an existing file chosen there is asked about
// as in the name step, and the answer may switch `append` on.
void after_failed_try(int *failed, const char **name, bool ask, bool *append, asked_file *asked) {
    if (++*failed >= max_failed_tries)
        return;
    if (!dialog_available())
        no_output_can_be_chosen();
    tell_user("hit return to choose new output file", "hit return to choose new output file");
    // From the terminal: standard input may be a script's list of names,
    // which a wait must not eat.
    if (!console_wait_for_return())
        no_output_can_be_chosen();
    dialog_result how;
    *name = pick_out(&how, "the run then ends");
    if (how == dialog_result::unavailable) // the terminal went away meanwhile
        no_output_can_be_chosen();
    release_chosen(&asked->hold);
    *asked = {};
    if (ask)
        hold_and_ask(*name, append, asked);
}

} // namespace

bool is_option_word(const char *name) {
    return name != nullptr && name[0] != '\0' && std::strchr(option_starts, name[0]) != nullptr;
}

overwrite_answer answer_for_key(int key) {
    switch (key) {
    case 'Y': case 'y': case 'O': case 'o': return overwrite_answer::overwrite;
    case 'A': case 'a': return overwrite_answer::append;
    // A key read that fails means the console is gone: nobody can answer.
    case 'N': case 'n': case 'Q': case 'q': case console_key_gone: return overwrite_answer::quit;
    case console_key_interrupt: return overwrite_answer::interrupted;
    default: return overwrite_answer::ask_again;
    }
}

char *pick_in_file(dialog_result *how) {
    return pick(in_record, in_filter, in_path, in_title, "Input File Selection", dialog_file_must_exist,
                "DAT", how);
}

char *pick_out_file(dialog_result *how) { return pick_out(how, nullptr); }

io_handle open_in_file(const char *name, bool use_dialog) {
    for (int tries = 1;; ++tries) {
        io_handle h = file_open(name, access_read, share_read, open_existing, in_attributes);
        if (h != invalid_handle)
            return h;
        if (tries == max_in_tries) {
            DIAGNOSTIC("Can't open input file %s, BYE", shown(name).c_str());
            std::exit(exit_failure);
        }
        if (!use_dialog)
            return invalid_handle;
        name = pick_in_file();
    }
}

namespace {

// An option word asks for the output in the dialog (the rest of the word is
// never used, not even as the dialog's first name). An existing file chosen
// is asked about, and the answer may turn to appending.
const char *output_from_dialog(const char *word, bool *append, asked_file *asked) {
    const char *name = nullptr;
    do {
        dialog_result how;
        name = pick_out(&how, "the tool then asks again");
        if (how == dialog_result::unavailable)
            no_output_can_be_chosen(word); // asking again would loop for ever
        if (name != nullptr && !*append)
            hold_and_ask(name, append, asked);
    } while (name == nullptr);
    return name;
}

// How a try after a failed one opens the output: appending from the start
// only ever creates a new file, an A answer opens the file as it is, and
// overwriting empties it or creates it.
std::uint32_t retry_disposition(bool append_from_start, bool append) {
    if (append_from_start)
        return create_new;
    return append ? open_existing : create_always;
}

} // namespace

io_handle open_out_file(const char *name, bool append, const char **opened) {
    asked_file asked;
    if (is_option_word(name))
        name = output_from_dialog(name, &append, &asked);

    // Appending from the start opens the file as it is, and after a failed
    // try only ever creates a new one. Overwriting empties the file; a file
    // that exists, chosen after a failed try, is asked about, and an A
    // answer opens it as it is. A file asked about is taken as asked about.
    const bool append_asked = append;
    io_handle h = append ? open_try(name, &append, open_existing, &asked) : invalid_handle;
    int failed = 0;
    while (h == invalid_handle && failed < max_failed_tries) {
        h = open_try(name, &append, retry_disposition(append_asked, append), &asked);
        if (h == invalid_handle) {
            if (append)
                DIAGNOSTIC("error opening/creating output file %s", shown(name).c_str());
            else
                DIAGNOSTIC("error opening output file %s", shown(name).c_str());
            after_failed_try(&failed, &name, !append_asked, &append, &asked);
        }
    }
    release_chosen(&asked.hold);
    if (h == invalid_handle) {
        DIAGNOSTIC("error opening output file %s", shown(name).c_str());
        std::exit(exit_failure);
    }
    // The result is not checked: on a file the move to its end cannot fail,
    // and a FIFO or a device, which has no end to move to, still takes the
    // writes where it is.
    if (append)
        file_seek(h, 0, seek_origin::end);
    if (opened != nullptr)
        *opened = name;
    return h;
}

const char *make_version(const char *date, const char *time, const char *suffix) {
    constexpr std::size_t stamp_size = 48;
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Every stamp is kept for the rest of the process. Each block starts
    // with a link to the one made before, so that all stay reachable and a
    // leak checker sees them kept, not lost.
    struct kept_stamp {
        kept_stamp *before;
        char text[stamp_size];
    };
    static kept_stamp *latest = nullptr;
    auto *block = static_cast<kept_stamp *>(std::calloc(1, sizeof(kept_stamp)));
    if (block == nullptr)
        return "";
    block->before = latest;
    latest = block;
    char *stamp = block->text;
    // The compiler's texts have fixed widths; a short one is read as blanks.
    auto at = [](const char *text, std::size_t i) {
        return std::strlen(text) > i ? text[i] : ' ';
    };
    char month[3] = "";
    for (int m = 0; m < 12; ++m)
        if (std::strncmp(date, months[m], 3) == 0)
            std::snprintf(month, sizeof month, "%02d", m + 1);
    char day0 = at(date, 4) == ' ' ? '0' : at(date, 4);
    std::snprintf(stamp, stamp_size, "%c%c.%s.%c%c.%.5s", at(date, 9), at(date, 10), month, day0,
                  at(date, 5), time);
    for (char *p = stamp; *p != '\0'; ++p)
        if (*p == ':')
            *p = '.';
    if (suffix != nullptr)
        std::strncat(stamp, suffix, stamp_size - 1 - std::strlen(stamp));
    return stamp;
}
