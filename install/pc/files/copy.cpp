// Whole-file services over the DOS streams: a copy and a replacement that
// write into a temporary and give it the file's name only once all of it is
// there, so that a file is always the old one or the whole new one.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "pc/files/files.h"
#include "pc/files/temporaries.h"
#include "pc/pc_state.h"

namespace dos {

using namespace internal;

namespace {

// The error the file layer reported, or the given one when it said nothing.
dos_error reported_or(dos_error otherwise)
{
    dos_error e = last_error();
    return e == dos_error::none ? otherwise : e;
}

// The block of memory copies go through, kept from one to the next: a COPY
// of many small files would otherwise take and give back one for each.
unsigned char* copy_block(std::size_t block_size)
{
    std::unique_ptr<unsigned char[]>& block = the_pc.setup.copy_block;
    std::size_t& size = the_pc.setup.copy_block_size;
    if (size < block_size) {
        // Not cleared first: each block is read into before it is written.
        block = std::make_unique_for_overwrite<unsigned char[]>(block_size);
        size = block_size;
    }
    return block.get();
}

// Moves the bytes as they are, block by block, up to the first read that
// yields nothing: inside the kernel where it can (no copy through the
// program), else through a block of memory.
copy_result copy_bytes(dos_file* in, dos_file* out, std::size_t block_size)
{
    unsigned char* block = nullptr;  // once the kernel cannot move them
    for (;;) {
        std::optional<std::size_t> moved;
        if (!block)
            moved = move_block(in, out, block_size);
        if (!moved && !block)
            block = copy_block(block_size);
        std::size_t got = moved ? *moved : read_block(in, block, block_size);
        if (file_failed(in))
            return {copy_step::read, reported_or(dos_error::read_fault)};
        if (moved && file_failed(out))
            return {copy_step::write, reported_or(dos_error::write_fault)};
        if (got == 0)
            return {};
        if (!moved && write_block(out, block, got) != got)
            return {copy_step::write, reported_or(dos_error::write_fault)};
    }
}

}  // namespace

copy_result copy_file(std::string_view from, std::string_view to, std::size_t block_size)
{
    resolved_path target = resolve_path(to);
    return copy_resolved(resolve_path(from), target, block_size);
}

copy_result internal::copy_resolved(const resolved_path& source, const resolved_path& target, std::size_t block_size)
{
    if (same_file(source, target))
        return {copy_step::onto_itself, dos_error::onto_itself};
    dos_file* in = open_resolved(source, "rb");
    if (!in)
        return {copy_step::open_source, reported_or(dos_error::file_not_found)};
    dos_file* out = open_temporary(target, "wb");
    if (!out) {
        copy_result result{copy_step::create_target, reported_or(dos_error::access_denied)};
        close_file(in);
        return result;
    }
    copy_result result = copy_bytes(in, out, std::max<std::size_t>(block_size, 1));
    // Everything was read already: a source that fails to close loses nothing.
    close_file(in);
    finish_result done = finish_temporary(out, result.failed_at == copy_step::done, target);
    if (result.failed_at == copy_step::done && !done.renamed)
        result = {done.at_rename ? copy_step::rename : copy_step::write, done.error};
    return result;
}

replace_result replace_file(std::string_view name, const char* mode,
                            const std::function<bool(dos_file*)>& write_contents)
{
    resolved_path target = resolve_path(name);
    dos_file* f = open_temporary(target, mode);
    if (!f)
        return {replace_step::create, reported_or(dos_error::access_denied)};
    replace_result result;
    if (!write_contents(f) || file_failed(f))
        result = {replace_step::write, reported_or(dos_error::write_fault)};
    finish_result done = finish_temporary(f, result.failed_at == replace_step::done, target);
    if (result.failed_at == replace_step::done && !done.renamed)
        result = {done.at_rename ? replace_step::rename : replace_step::write, done.error};
    return result;
}

replace_result replace_file(std::string_view name, std::string_view bytes)
{
    return replace_file(name, "wb", [bytes](dos_file* f) {
        return write_block(f, bytes.data(), bytes.size()) == bytes.size();
    });
}

}  // namespace dos
