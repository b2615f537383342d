// Whole-file services over the DOS streams: a copy and a replacement that
// write into a temporary and give it the file's name only once all of it is
// there, so that a file is always the old one or the whole new one.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "pc_internal.h"

namespace dos {

using namespace internal;

namespace {

// The error the file layer reported, or the given one when it said nothing.
dos_error reported_or(dos_error otherwise)
{
    dos_error e = last_error();
    return e == dos_error::none ? otherwise : e;
}

// Moves the bytes as they are, block by block, up to the first read that
// yields nothing.
copy_result copy_bytes(dos_file* in, dos_file* out, std::vector<unsigned char>& block)
{
    for (;;) {
        std::size_t got = read_block(in, block.data(), block.size());
        if (file_failed(in))
            return {copy_step::read, reported_or(dos_error::read_fault)};
        if (got == 0)
            return {};
        if (write_block(out, block.data(), got) != got)
            return {copy_step::write, reported_or(dos_error::write_fault)};
    }
}

}  // namespace

copy_result copy_file(std::string_view from, std::string_view to, std::size_t block_size)
{
    resolved_path target = resolve_path(to);
    if (same_file(resolve_path(from), target))
        return {copy_step::onto_itself, dos_error::onto_itself};
    dos_file* in = open_file(from, "rb");
    if (!in)
        return {copy_step::open_source, reported_or(dos_error::file_not_found)};
    dos_file* out = open_temporary(target, "wb");
    if (!out) {
        copy_result result{copy_step::create_target, reported_or(dos_error::access_denied)};
        close_file(in);
        return result;
    }
    std::vector<unsigned char> block(std::max<std::size_t>(block_size, 1));
    copy_result result = copy_bytes(in, out, block);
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
