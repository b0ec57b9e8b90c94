#include "converter/line_endings.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "converter/run_context.h"

namespace {
constexpr std::size_t detect_window = 2000;
}

text_encoding encoding_of(const unsigned char *bytes, std::size_t n) {
    auto starts = [&](std::initializer_list<unsigned char> mark) {
        return n >= mark.size() && std::equal(mark.begin(), mark.end(), bytes);
    };
    if (starts({0xFF, 0xFE, 0x00, 0x00}) || starts({0x00, 0x00, 0xFE, 0xFF}))
        return text_encoding::utf32;
    if (starts({0xFF, 0xFE}))
        return text_encoding::utf16le;
    if (starts({0xFE, 0xFF}))
        return text_encoding::utf16be;
    return text_encoding::bytes;
}

namespace {

// The first unit starting at i or after, before `end`, that holds `code`;
// `end` if none does. Byte text is searched by memchr: detection looks at
// up to a whole chunk, and byte by byte that cost as much as converting
// tens of kilobytes.
std::size_t find_unit(const unsigned char *bytes, std::size_t i, std::size_t end, unsigned code,
                      text_encoding encoding) {
    const std::size_t step = unit_bytes(encoding);
    if (step == 1) {
        const void *at = i < end ? std::memchr(bytes + i, static_cast<int>(code), end - i) : nullptr;
        return at != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char *>(at) - bytes) : end;
    }
    for (; i < end; i += step)
        if (unit_at(bytes + i, encoding) == code)
            return i;
    return end;
}

} // namespace

int detect_type_of(const unsigned char *bytes, std::size_t n, text_encoding encoding) {
    const std::size_t step = unit_bytes(encoding);
    const std::size_t window = n < detect_window ? n : detect_window;
    // A first line longer than the window says nothing inside it: then the
    // rest of what was read is searched too, up to the first pair.
    const std::size_t window_units = window >= step ? window - step + 1 : 0; // where a whole unit starts
    const std::size_t limit = find_unit(bytes, 0, window_units, lf, encoding) < window_units ? window : n;
    // The LF of a pair may lie just past the limit, if it was read.
    const std::size_t end = std::min(limit, n >= 2 * step ? n - 2 * step + 1 : 0);
    for (std::size_t i = find_unit(bytes, 0, end, cr, encoding); i < end; i = find_unit(bytes, i + step, end, cr, encoding))
        if (unit_at(bytes + i + step, encoding) == lf)
            return type_dos;
    return type_unix;
}

int detect_type() {
    std::uint32_t n = read_chunk(run.in_handle, run.in_buf, run.chunk_len);
    run.encoding = encoding_of(run.in_buf, n);
    return detect_type_of(run.in_buf, n, run.encoding);
}

namespace {

// The kernel for run.encoding converts `length` bytes of run.in_buf into
// run.out_buf, which holds 4 x (chunk_len + 12,000) bytes: more than the
// kernels' 2 x length.
std::uint32_t convert_with(conversion way, std::int32_t length) {
    const auto n = static_cast<std::size_t>(length);
    LFSWAP_EXPECT(length >= 0 && length <= run.chunk_len && 2 * n <= run.out_size);
    run.out_count += static_cast<std::int32_t>(kernel_for(active_kernels(), run.encoding, way)(run.in_buf, n, run.out_buf));
    return write_chunk(run.out_handle, run.out_buf, run.out_count);
}

} // namespace

convert_kernel kernel_for(const kernel_set &set, text_encoding encoding, conversion way) {
    LFSWAP_EXPECT(encoding != text_encoding::utf32);
    const kernel_text text = encoding == text_encoding::utf16le   ? text_utf16le
                             : encoding == text_encoding::utf16be ? text_utf16be
                                                                  : text_bytes;
    return way == conversion::unix_to_dos ? set.unix_to_dos[text] : set.dos_to_unix[text];
}

std::uint32_t unix_to_dos(std::int32_t length) { return convert_with(conversion::unix_to_dos, length); }

std::uint32_t dos_to_unix(std::int32_t length) { return convert_with(conversion::dos_to_unix, length); }
