// DOS file streams over host files: text and binary modes, errors, the test hook.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "pc/console/console_internal.h"
#include "pc/drives/drives.h"
#include "pc/errors.h"
#include "pc/files/files.h"
#include "pc/files/temporaries.h"
#include "pc/log/journal.h"
#include "pc/media/medium.h"
#include "pc/pc_state.h"
#include "pc/test_hooks.h"

namespace dos {

struct dos_file {
    std::unique_ptr<internal::medium_stream> stream;  // none for NUL
    internal::drive_medium* medium = nullptr;
    bool null_device = false;
    bool text = false;
    bool writing = false;
    bool failed = false;
    bool at_end = false;  // end of file, Ctrl-Z in text mode, or a read error
    bool drop_ctrl_z = false;  // text append: a final Ctrl-Z goes at the first write
    std::vector<unsigned char> buffer;  // read ahead, for character reads
    std::size_t pos = 0;
    // For the journal of changes, written when a stream for writing closes
    // (a whole file's host_path: the file it is to become).
    std::string dos_path, host_path;
    bool existed = false;    // the file was there when opened
    bool appending = false;  // opened to add to it: unchanged until a write
    bool wrote = false;
    int drive = 0;
    std::uint64_t written = 0;  // bytes that reached the medium
    bool whole = false;         // written whole, through open_whole
};

using namespace internal;

namespace {

constexpr unsigned char ctrl_z = 26;
constexpr std::size_t read_ahead = 4096;

struct open_mode {
    bool valid = false;
    bool writing = false;
    bool append = false;
    bool text = true;
};

open_mode parse_mode(const char* mode)
{
    open_mode m;
    if (!mode || mode[0] == '\0' || !std::strchr("rwa", mode[0]))
        return m;
    m.writing = mode[0] != 'r';
    m.append = mode[0] == 'a';
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == 'b')
            m.text = false;
        else if (*c != 't')
            return m;
    }
    m.valid = true;
    return m;
}

dos_file* new_file(std::unique_ptr<medium_stream> stream, const resolved_path& r, const open_mode& m)
{
    dos_file* f = new dos_file;
    f->stream = std::move(stream);
    f->medium = r.medium;
    f->drive = r.drive;
    f->null_device = r.is_null_device;
    f->text = m.text;
    f->writing = m.writing;
    disk.open_files.insert(f);
    set_last_error(dos_error::none);
    return f;
}

dos_file* open_failed(dos_error e)
{
    set_last_error(e);
    return nullptr;
}

// Checks that DOS would let the file be written.
bool may_write(const resolved_path& r)
{
    if (r.exists && r.is_directory)
        set_last_error(dos_error::access_denied);
    else if (!disk_writable(r))
        set_last_error(dos_error::write_protected);
    else if (r.exists ? !r.medium->file_writable(r.host_path) : r.medium->name_taken(r.host_path))
        set_last_error(dos_error::access_denied);
    else
        return true;
    return false;
}

// One read of the medium, with the test hook in front of it.
std::size_t host_read(dos_file* f, unsigned char* into, std::size_t size)
{
    dos_error error = dos_error::none;
    std::size_t n = 0;
    if (fault_now())
        error = dos_error::read_fault;
    else
        n = f->stream->read(into, size, error);
    if (n == 0)
        f->at_end = true;
    if (error != dos_error::none) {
        f->at_end = f->failed = true;
        set_last_error(error);
        return 0;
    }
    return n;
}

// One write of the whole block to the medium; the bytes that got out.
std::size_t host_write(dos_file* f, const unsigned char* data, std::size_t size)
{
    if (fault_now() || disk.full[f->drive]) {
        f->failed = true;
        set_last_error(disk.full[f->drive] ? dos_error::insufficient_disk_space : dos_error::write_fault);
        return 0;
    }
    dos_error error = dos_error::none;
    std::size_t done = f->stream->write(data, size, error);
    if (done > 0)
        f->wrote = true;
    if (error != dos_error::none || done < size) {
        f->failed = true;
        set_last_error(error == dos_error::none ? dos_error::write_fault : error);
    }
    f->written += done;
    return done;
}

// The next byte as stored, or -1.
int next_byte(dos_file* f)
{
    if (f->null_device || f->writing || f->at_end)
        return -1;
    if (f->pos == f->buffer.size()) {
        f->buffer.resize(read_ahead);
        f->buffer.resize(host_read(f, f->buffer.data(), read_ahead));
        f->pos = 0;
        if (f->buffer.empty())
            return -1;
    }
    return f->buffer[f->pos++];
}

// Binary block read: what is read ahead, then one host read for the rest.
std::size_t read_binary_block(dos_file* f, unsigned char* out, std::size_t size)
{
    std::size_t got = 0;
    while (got < size && f->pos < f->buffer.size())
        out[got++] = f->buffer[f->pos++];
    if (got < size && !f->null_device && !f->writing && !f->at_end)
        got += host_read(f, out + got, size - got);
    return got;
}

// How many bytes of a text block made it, when its CR LF form was cut short.
std::size_t text_bytes_taken(const unsigned char* data, std::size_t size, std::size_t written)
{
    std::size_t taken = 0;
    for (std::size_t out = 0; taken < size; ++taken) {
        out += data[taken] == '\n' ? 2 : 1;
        if (out > written)
            break;
    }
    return taken;
}

}  // namespace

dos_file* open_file(std::string_view name, const char* mode)
{
    return open_resolved(resolve_path(name), mode);
}

dos_file* internal::open_resolved(const resolved_path& r, const char* mode)
{
    show_screen_now();
    open_mode m = parse_mode(mode);
    if (!m.valid)
        return open_failed(dos_error::access_denied);
    if (r.error != dos_error::none)
        return open_failed(r.error);
    if (r.is_null_device)
        return new_file(nullptr, r, m);
    if (!m.writing && !r.exists)
        return open_failed(dos_error::file_not_found);
    if (!m.writing && r.is_directory)
        return open_failed(dos_error::access_denied);
    if (m.writing && !may_write(r))
        return nullptr;
    if (fault_now())
        return open_failed(dos_error::access_denied);
    if (m.writing && r.exists)
        before_change(r);
    dos_error error = dos_error::none;
    std::unique_ptr<medium_stream> stream = r.medium->open(r.host_path, {m.writing, m.append, r.exists}, error);
    if (!stream)
        return open_failed(error);
    dos_file* f = new_file(std::move(stream), r, m);
    // Only once something is added: opening alone must leave the file as it was.
    f->drop_ctrl_z = m.append && m.text && r.exists;
    if (m.writing) {
        f->dos_path = r.dos_path;
        f->host_path = r.host_path;
        f->existed = r.exists;
        f->appending = m.append;
    }
    return f;
}

// Text mode drops every CR and takes a Ctrl-Z as the end of the file.
int read_char(dos_file* f)
{
    if (!f)
        return -1;
    for (;;) {
        int c = next_byte(f);
        if (c < 0 || !f->text)
            return c;
        if (c == ctrl_z) {
            f->at_end = true;
            return -1;
        }
        if (c != '\r')
            return c;
    }
}

std::size_t read_block(dos_file* f, void* buffer, std::size_t size)
{
    if (!f || !buffer)
        return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (!f->text)
        return read_binary_block(f, out, size);
    std::size_t got = 0;
    for (int c; got < size && (c = read_char(f)) >= 0;)
        out[got++] = static_cast<unsigned char>(c);
    return got;
}

std::optional<std::size_t> internal::move_block(dos_file* in, dos_file* out, std::size_t size)
{
    // Plain host files in binary, with nothing read ahead, and no full
    // disk whose room a write must be weighed against first.
    if (!in || !out || in->null_device || out->null_device || in->text || out->text || in->writing ||
        !out->writing || in->at_end || in->pos < in->buffer.size() || disk.full[out->drive])
        return std::nullopt;
    int from = in->stream->host_descriptor();
    int to = out->stream->host_descriptor();
    if (from < 0 || to < 0)
        return std::nullopt;
    ssize_t n;
    do
        n = copy_file_range(from, nullptr, to, nullptr, size, 0);
    while (n < 0 && errno == EINTR);
    // Files the kernel cannot copy between (another file system, an older
    // kernel): nothing was moved, and nothing is counted.
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF))
        return std::nullopt;
    bool no_room = n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG);
    dos_error write_error = n < 0 ? error_from_errno(errno, dos_error::write_fault) : dos_error::write_fault;
    // The test hook's read, and its write when bytes came, as the streams
    // count them. A write it fails leaves the bytes in the file written,
    // which a failed copy throws away.
    if (fault_now() || (n < 0 && !no_room)) {
        in->failed = in->at_end = true;
        set_last_error(dos_error::read_fault);
        return 0;
    }
    if (n == 0) {
        in->at_end = true;
        return 0;
    }
    if (fault_now() || n < 0) {
        out->failed = true;
        set_last_error(write_error);
        return 0;
    }
    out->wrote = true;
    out->written += static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n);
}

std::size_t write_block(dos_file* f, const void* data, std::size_t size)
{
    if (!f || !data || size == 0)
        return 0;
    if (f->null_device)
        return size;
    if (!f->writing) {
        f->failed = true;
        set_last_error(dos_error::access_denied);
        return 0;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (!f->text)
        return host_write(f, bytes, size);
    if (f->drop_ctrl_z) {
        f->stream->drop_final_byte_if(ctrl_z);
        f->drop_ctrl_z = false;
    }
    std::vector<unsigned char> out;
    out.reserve(size + size / 8);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\n')
            out.push_back('\r');
        out.push_back(bytes[i]);
    }
    std::size_t written = host_write(f, out.data(), out.size());
    return written == out.size() ? size : text_bytes_taken(bytes, size, written);
}

bool write_text(dos_file* f, std::string_view text)
{
    if (!f)
        return false;
    return write_block(f, text.data(), text.size()) == text.size();
}

void rewind_file(dos_file* f)
{
    if (!f || f->null_device)
        return;
    f->stream->rewind();
    f->buffer.clear();
    f->pos = 0;
    f->at_end = false;
}

bool file_failed(dos_file* f)
{
    return f && f->failed;
}

// A whole file closed here was never finished: it goes with its stream.
int close_file(dos_file* f)
{
    if (!f || disk.open_files.erase(f) == 0)
        return -1;
    int result = 0;
    if (!f->null_device) {
        // An unfinished whole file changed nothing DOS can see.
        bool changed = f->writing && !f->whole && (!f->existed || !f->appending || f->wrote);
        std::uint64_t size = changed ? f->stream->size().value_or(0) : 0;
        bool fault = fault_now();
        if (f->whole)
            f->medium->drop_whole(*f->stream);
        if (!f->stream->close() || fault) {
            set_last_error(f->writing ? dos_error::write_fault : dos_error::read_fault);
            result = -1;
        }
        // Made or emptied at its opening, or added to: changed, closed or not.
        if (changed)
            record_change(f->existed ? change_kind::file_replaced : change_kind::file_made, f->dos_path,
                          f->host_path, size);
    }
    delete f;
    return result;
}

dos_file* internal::open_temporary(const resolved_path& target, const char* mode)
{
    show_screen_now();
    open_mode m = parse_mode(mode);
    if (!m.valid || !m.writing || m.append)
        return open_failed(dos_error::access_denied);
    if (target.error != dos_error::none)
        return open_failed(target.error);
    if (target.is_null_device)
        return new_file(nullptr, target, m);
    // As DOS refuses to open a directory or a read-only file for writing.
    if (!may_write(target))
        return nullptr;
    if (fault_now())
        return open_failed(dos_error::access_denied);
    dos_error error = dos_error::none;
    std::unique_ptr<medium_stream> stream = target.medium->open_whole(target.host_path, target.exists, error);
    if (!stream)
        return open_failed(error);
    dos_file* f = new_file(std::move(stream), target, m);
    f->host_path = target.host_path;
    f->whole = true;
    return f;
}

finish_result internal::finish_temporary(dos_file* f, bool written_well, const resolved_path& target)
{
    finish_result result;
    if (!f || disk.open_files.erase(f) == 0) {
        result.error = dos_error::write_fault;
        return result;
    }
    if (f->null_device) {
        result.renamed = written_well;
        result.error = written_well ? dos_error::none : dos_error::write_fault;
        delete f;
        return result;
    }
    written_well = written_well && !f->failed;
    // A whole file that replaces another is synced first, so that not even a
    // power cut loses the old one for a new one not yet on the disk. A new
    // file is not: a sync apiece made a copy of many files fifty times
    // slower than cp, and one of a large file three times.
    dos_error closed = written_well ? f->stream->check_written(f->written, target.exists) : dos_error::none;
    if (fault_now() && closed == dos_error::none)
        closed = dos_error::write_fault;
    if (!written_well)
        result.error = last_error() == dos_error::none ? dos_error::write_fault : last_error();
    else if (closed != dos_error::none)
        result.error = closed;
    if (result.error == dos_error::none && target.exists)
        before_change(target);
    if (result.error == dos_error::none) {
        result.error = f->medium->finish_whole(*f->stream, target.host_path, target.exists);
        result.at_rename = result.error != dos_error::none;
        result.renamed = !result.at_rename;
    }
    if (!result.renamed)
        f->medium->drop_whole(*f->stream);
    f->stream->close();
    if (result.renamed)
        // Its size was checked against the bytes written before it took the name.
        record_change(target.exists ? change_kind::file_replaced : change_kind::file_made, target.dos_path,
                      f->host_path, f->written);
    set_last_error(result.error);
    delete f;
    return result;
}

void close_all_files()
{
    std::set<dos_file*> open = disk.open_files;
    for (dos_file* f : open)
        close_file(f);
}

}  // namespace dos
