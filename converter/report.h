// How the tool reports a failure and ends: its exit statuses, its one shape
// of error report, and the end of a run. This is all that the shared console
// module (INCLUDE1/GENERICW) sees of the tool.
#pragma once

#include <cstdio>

inline constexpr int exit_done = 0;
inline constexpr int exit_failure = 1;   // self-check, an open, a read, a write, memory
inline constexpr int exit_user_quit = 4; // Q or N at the overwrite prompt
// Too few words (the usage screen), or a word after the output names a file or folder.
inline constexpr int exit_usage = 6;

// A diagnostic on standard error: an empty line, the reporting source file,
// the line of the report, then the message (a printf format and its
// arguments) and a line break. One write of the whole text (a console
// that gets it byte by byte splits double-byte characters), at the
// report's place, after what standard output holds, so that on a screen it
// follows the announcement and the percentage it concerns.
#define DIAGNOSTIC(...) write_diagnostic(__FILE__, __LINE__, __VA_ARGS__)
[[gnu::format(printf, 3, 4)]] void write_diagnostic(const char *source, int line, const char *format, ...);

// Closes whichever of the run's files are set, then ends the process
// (converter/run_context.cpp, beside the files it closes).
[[noreturn]] void quit_run(int status);

// A diagnostic, then the end of the run with status 1, its files closed.
#define FAIL_RUN(...) (DIAGNOSTIC(__VA_ARGS__), quit_run(exit_failure))

// The reports of a failed read of the input and a failed write of the
// output, naming the file as the user's terminal shows it. Their bodies are
// in converter/convert_loop.cpp, the source file these reports have always
// named, which scripts that read them may match.
[[noreturn]] void fail_reading(const char *in_name);
[[noreturn]] void fail_writing(const char *out_name);
