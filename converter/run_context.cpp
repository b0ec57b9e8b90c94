/*
 * Keeps the run's single record, takes its two chunk buffers by retrying smaller sizes while
 * memory is short, wraps the platform reads and writes so each returns a byte count, and closes
 * the record's open files before the process ends.
 */
#include "converter/run_context.h"

#include <cstdio>
#include <cstdlib>

#include "converter/report.h"

run_context run;

void *(*buffer_alloc)(std::size_t) = std::malloc;

namespace {
constexpr std::int32_t base_step = 6000;
constexpr std::int32_t chunk_reserve = 12000;
constexpr std::int32_t min_chunk_len = 1440;
} // namespace

void get_buffers(std::int32_t base_size) {
    // Example: base 61,440 gives chunk_len 49,440; if either allocation fails, the next try uses
    // 55,440 and chunk_len 43,440, and so on until chunk_len would fall below 1,440.
    for (std::int32_t n = base_size;; n -= base_step) {
        run.chunk_len = n - chunk_reserve;
        if (run.chunk_len < min_chunk_len) {
            FAIL_RUN("not enough memory for buffers");
        }
        run.in_buf = static_cast<unsigned char *>(buffer_alloc(4 * std::size_t(run.chunk_len)));
        if (run.in_buf == nullptr)
            continue;
        run.out_size = 4 * std::size_t(n);
        run.out_buf = static_cast<unsigned char *>(buffer_alloc(run.out_size));
        if (run.out_buf == nullptr) {
            // Freed so that the next, smaller try asks for both buffers again.
            std::free(run.in_buf);
            run.in_buf = nullptr;
            continue;
        }
        return;
    }
}

std::uint32_t read_chunk(io_handle handle, unsigned char *buffer, std::int32_t length) {
    std::uint32_t got = 0;
    if (!file_read(handle, buffer, static_cast<std::uint32_t>(length), &got)) {
        run.read_failed = true;
        return 0;
    }
    return got;
}

std::uint32_t write_chunk(io_handle handle, const unsigned char *buffer, std::int32_t length) {
    std::uint32_t written = 0;
    if (!file_write(handle, buffer, static_cast<std::uint32_t>(length), &written))
        return 0;
    return written;
}

void quit_run(int status) {
    // A handle still at no_handle, the record's zero start, was never opened and is skipped.
    if (run.in_handle != no_handle)
        file_close(run.in_handle);
    if (run.out_handle != no_handle)
        file_close(run.out_handle);
    std::exit(status);
}
