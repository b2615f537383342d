// The built-in command interpreter.
#pragma once

#include <cstddef>
#include <string_view>

namespace dos {

// The bytes COPY moves at a time (one host read and one write for the test
// hook). Measured through a block of memory, 64 KiB copied a large file as
// fast as cp did, larger blocks slower again (they no longer stay in the
// processor's cache); between plain files the kernel moves them itself.
constexpr std::size_t command_copy_block_size = 64 * 1024;

// Runs one command line with the built-in interpreter (whatever COMSPEC
// names; nothing reaches the host's shell). Returns the error level:
// 0 when the command did all it was asked.
int run_command(std::string_view line);

}  // namespace dos
