// Whole-file services over the DOS streams: a copy that never leaves part
// of a file, and a replacement that leaves either the old file or the new.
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

// The temporary beside a file: "C:\PRD\DRVCFG.MEM" gives "C:\PRD\DRVCFG.$$$".
std::string temporary_beside(std::string_view name)
{
    path_parts parts = split_last_part(name);
    return parts.prefix + parts.name.substr(0, parts.name.find('.')) + ".$$$";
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
    dos_file* out = open_file(to, "wb");
    if (!out) {
        copy_result result{copy_step::create_target, reported_or(dos_error::access_denied)};
        close_file(in);
        return result;
    }
    std::vector<unsigned char> block(std::max<std::size_t>(block_size, 1));
    copy_result result = copy_bytes(in, out, block);
    // Everything was read already: a source that fails to close loses nothing.
    close_file(in);
    if (close_file(out) != 0 && result.failed_at == copy_step::done)
        result = {copy_step::write, reported_or(dos_error::write_fault)};
    if (result.failed_at != copy_step::done && !target.is_null_device)
        remove_file(to);
    return result;
}

namespace {

// The steps of replace_file, each recorded in the journal of changes as
// itself; replace_file records their outcome instead.
replace_result replace_in_steps(const std::string& temporary, std::string_view name, const char* mode,
                                const std::function<bool(dos_file*)>& write_contents)
{
    dos_file* f = open_file(temporary, mode);
    if (!f)
        return {replace_step::create, reported_or(dos_error::access_denied)};
    replace_result result;
    if (!write_contents(f) || file_failed(f))
        result = {replace_step::write, reported_or(dos_error::write_fault)};
    if (close_file(f) != 0 && result.failed_at == replace_step::done)
        result = {replace_step::write, reported_or(dos_error::write_fault)};
    if (result.failed_at == replace_step::done && rename_file(temporary, name) != 0)
        result = {replace_step::rename, reported_or(dos_error::write_fault)};
    if (result.failed_at != replace_step::done)
        remove_file(temporary);
    return result;
}

}  // namespace

replace_result replace_file(std::string_view name, const char* mode,
                            const std::function<bool(dos_file*)>& write_contents)
{
    std::string temporary = temporary_beside(name);
    bool existed = resolve_path(name).exists;
    replace_result result;
    {
        quiet_journal quiet;
        result = replace_in_steps(temporary, name, mode, write_contents);
    }
    // One entry for the file; a temporary that could not be removed again
    // is left on the disk, and so is told too. The looks leave the error of
    // the steps as it was.
    dos_error error = last_error();
    if (result.failed_at == replace_step::done) {
        resolved_path r = resolve_path(name);
        std::optional<std::uint64_t> size = file_size(name);
        record_change(existed ? change_kind::file_replaced : change_kind::file_made, r.dos_path, r.host_path,
                      size.value_or(0));
    } else if (resolved_path t = resolve_path(temporary); t.exists) {
        record_change(change_kind::file_made, t.dos_path, t.host_path, file_size(temporary).value_or(0));
    }
    set_last_error(error);
    return result;
}

replace_result replace_file(std::string_view name, std::string_view bytes)
{
    return replace_file(name, "wb", [bytes](dos_file* f) {
        return write_block(f, bytes.data(), bytes.size()) == bytes.size();
    });
}

}  // namespace dos
