// What the POSIX file services share with the holding of a chosen output
// (posix_chosen.cpp): handles, the open flags, and what every open does
// once the system has opened a descriptor.
#pragma once

#include "platform.h"

// Handles are descriptor + 1, so that descriptor 0 is never "no handle".
inline int fd_of(io_handle h) { return static_cast<int>(static_cast<std::intptr_t>(h)) - 1; }
inline io_handle handle_of(int fd) { return static_cast<io_handle>(static_cast<std::intptr_t>(fd) + 1); }
inline bool is_open_handle(io_handle h) { return h != no_handle && h != invalid_handle && fd_of(h) >= 0; }

// The open(2) flags for file_open's access and attributes; *no_wait when
// the open must not wait (a FIFO's other end), to be waited again once open.
int open_flags(std::uint32_t access, std::uint32_t attributes, bool *no_wait);

// openat(2) with the mode new files take, a signal's interruption retried.
int open_at(int folder, const char *path, int flags);

// What every open does once the system has opened `fd` (-1: it did not):
// waits again as reads and writes should, refuses the tool's own streams,
// takes the share lock, and only then empties the file (`empty`).
io_handle opened(int fd, std::uint32_t access, std::uint32_t share, bool no_wait, bool empty);
