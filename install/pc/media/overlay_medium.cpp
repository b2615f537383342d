// A host folder as check mode shows it: the folder's medium below, never
// changed, and above it what the run made, replaced and removed, kept as
// entries of their own. Reads of what the run did not touch fall through,
// listings are the folder's merged with the run's entries, and the room left
// is the folder's less what the run's entries would take.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "pc/media/medium.h"
#include "pc/media/overlay.h"
#include "pc/names/dos_names.h"
#include "pc/pc_state.h"
#include "pc/test_hooks.h"

namespace dos::internal {

namespace {

// "/x/C/A.TXT" gives "A.TXT"; a location without a slash is returned whole.
std::string last_part(const std::string& location)
{
    std::size_t cut = location.find_last_of('/');
    return cut == std::string::npos ? location : location.substr(cut + 1);
}

}  // namespace

// Declared early because the stream keeps a reference to the overlay; overlay_stream::write needs
// room_for and is therefore defined after the class.
class folder_overlay;

// An entry of the run's layer.
struct layer_entry {
    // gone marks an entry of the folder as removed. An entry that hides nothing is erased instead
    // when it is removed.
    enum class what { file, directory, gone } kind = what::file;
    // Shared with the open streams, which can go on using the bytes after the entry is removed or
    // replaced. Null for directories and gone entries.
    std::shared_ptr<spilled_bytes> bytes;  // a file's
    // Set when place makes the entry and kept through later changes of kind, so that removing a
    // replacement does not bring the folder's own entry back.
    bool over_real = false;                 // hides an entry of the folder
    std::uint64_t real_size = 0;            // the folder's file it hides
};

// Each stream has its own position over bytes it may share with an entry and with other streams.
// The overlay must outlive it.
class overlay_stream final : public medium_stream {
public:
    overlay_stream(folder_overlay& o, std::shared_ptr<spilled_bytes> bytes, std::uint64_t at)
        : o_(o), bytes_(std::move(bytes)), pos_(at)
    {
    }

    std::size_t read(void* into, std::size_t n, dos_error& error) override
    {
        // The position can lie past the end when another stream shortened the same bytes; that
        // reads as the end of the file.
        std::uint64_t left = bytes_->size() > pos_ ? bytes_->size() - pos_ : 0;
        std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
        if (got > 0 && !bytes_->read(pos_, into, got)) {
            error = dos_error::read_fault;
            return 0;
        }
        pos_ += got;
        return got;
    }

    std::size_t write(const void* from, std::size_t n, dos_error& error) override;
    void rewind() override { pos_ = 0; }
    std::optional<std::uint64_t> size() override { return bytes_->size(); }

    void drop_final_byte_if(unsigned char byte) override
    {
        std::uint64_t size = bytes_->size();
        unsigned char last = 0;
        if (size > 0 && bytes_->read(size - 1, &last, 1) && last == byte)
            bytes_->truncate(size - 1);
    }

    // Nothing here belongs on the disk, so the sync request is ignored and only the size is
    // compared.
    dos_error check_written(std::uint64_t written, bool) override
    {
        return bytes_->size() == written ? dos_error::none : dos_error::write_fault;
    }

    bool close() override { return true; }

    const std::shared_ptr<spilled_bytes>& bytes() const { return bytes_; }

private:
    folder_overlay& o_;
    std::shared_ptr<spilled_bytes> bytes_;
    std::uint64_t pos_ = 0;
};

// Lookups go in a fixed order: the layer's own entry, then whether an entry above hides the place,
// then the folder's medium. Changes go into entries_ only; real_ is just asked and read.
class folder_overlay final : public drive_medium {
public:
    explicit folder_overlay(drive_medium* real) : real_(real), root_(real->root()) {}

    // The entries outlive the medium object they were made over, so the pointer is renewed by each
    // overlay_of.
    void now_over(drive_medium* real) { real_ = real; }

    const std::string& root() const override { return root_; }

    const folder_listing& listing(const std::string& dir) override
    {
        auto first = children_from(dir);
        bool made_here = is_layer_directory(dir);
        if (!made_here && (first == entries_.end() || !is_child(first->first, dir)))
            return real_->listing(dir);
        // A directory of the layer starts empty, so that nothing the folder has under that name
        // shows through.
        folder_listing merged = made_here ? folder_listing{} : real_->listing(dir);
        for (auto e = first; e != entries_.end() && e->first.starts_with(dir + "/"); ++e) {
            // The range also holds deeper entries, such as dir/A/B, which belong to another
            // listing.
            if (!is_child(e->first, dir))
                continue;
            std::string name = last_part(e->first);
            std::optional<std::string> dos = visible_dos_name(name);
            if (!dos)
                continue;
            std::vector<std::string>& same = merged.by_dos_name[*dos];
            // The name is taken out first in either case: a replaced file would otherwise be
            // listed twice, and a gone one must vanish.
            std::erase(same, name);
            if (e->second.kind == layer_entry::what::gone) {
                merged.names.erase(name);
                // Another host name may share this DOS name; the key goes only with the last of
                // them.
                if (same.empty())
                    merged.by_dos_name.erase(*dos);
                continue;
            }
            merged.names.insert(name);
            // Inserted at its sorted place, so that the order of the host names is kept.
            same.insert(std::lower_bound(same.begin(), same.end(), name), name);
        }
        // The caller gets a reference, so the merged listing is kept in merged_. It holds until
        // the directory is listed again or a change drops it.
        return merged_[dir] = std::move(merged);
    }

    std::optional<bool> kind(const std::string& location, std::uint64_t* size) override
    {
        if (const layer_entry* e = entry(location)) {
            if (e->kind == layer_entry::what::gone)
                return std::nullopt;
            if (e->kind == layer_entry::what::directory)
                return true;
            if (size)
                *size = e->bytes->size();
            return false;
        }
        // An entry above hides the folder's contents here, even when this location has none of its
        // own.
        if (below_layer_directory(location))
            return std::nullopt;
        return real_->kind(location, size);
    }

    bool name_taken(const std::string& location) override
    {
        // A gone entry frees the name although the folder still has it.
        if (const layer_entry* e = entry(location))
            return e->kind != layer_entry::what::gone;
        return !below_layer_directory(location) && real_->name_taken(location);
    }

    // A folder the run made takes changes as the folder holding it does.
    bool writable(const std::string& dir) override
    {
        std::string folder = dir;
        // Example: when the run made /x/C/A and /x/C/A/B, the question for B is put to the folder
        // as /x/C.
        while (is_layer_directory(folder) && folder.size() > root_.size())
            folder = parent_folder(folder);
        return real_->writable(folder);
    }

    bool file_writable(const std::string& location) override
    {
        if (const layer_entry* e = entry(location))
            return e->kind == layer_entry::what::file;
        return real_->file_writable(location);
    }

    bool same_entry(const std::string& a, const std::string& b) override
    {
        if (a == b)
            return true;
        // Once either is in the layer, only an equal location is the same entry: the folder knows
        // nothing of the layer's files.
        if (entry(a) || entry(b))
            return false;
        return real_->same_entry(a, b);
    }

    std::optional<std::string> label() override { return real_->label(); }

    std::uint32_t cluster_bytes() override { return real_->cluster_bytes(); }

    // The folder's room, less what the layer's entries would take there,
    // counted in the file system's blocks.
    std::optional<std::uint64_t> free_bytes() override
    {
        // Example with blocks of 4096: a 3000 byte file replaced by one of 5000 gives back 4096
        // and takes 8192, so 100000 free bytes become 95904.
        std::optional<std::uint64_t> free = real_->free_bytes();
        if (!free)
            return free;
        // The max keeps a block size of 0 from dividing by zero.
        std::uint64_t block = std::max<std::uint32_t>(1, real_->cluster_bytes());
        auto blocks = [block](std::uint64_t bytes) { return (bytes + block - 1) / block * block; };
        std::uint64_t taken = 0, given_back = 0;
        for (const auto& [location, e] : entries_) {
            if (e.kind == layer_entry::what::file)
                taken += blocks(e.bytes->size());
            else if (e.kind == layer_entry::what::directory)
                taken += block;
            if (e.over_real)
                given_back += blocks(e.real_size);
        }
        // Whole files still being written have no entry yet, but their bytes take room already.
        for (const spilled_bytes* w : whole_)
            taken += blocks(w->size());
        std::uint64_t room = *free + given_back;
        // The layer can take more than there is, and the unsigned difference would wrap; the room
        // is then 0.
        return room > taken ? room - taken : 0;
    }

    // Growth of a file of the layer from one size to another fits.
    bool room_for(std::uint64_t from, std::uint64_t to)
    {
        std::uint64_t block = std::max<std::uint32_t>(1, real_->cluster_bytes());
        // Only new blocks count: with 4096 byte blocks, growing from 4000 to 4096 needs none,
        // while 4096 to 4097 needs one. to must not be below from, or the difference wraps.
        std::uint64_t more = (to + block - 1) / block - (from + block - 1) / block;
        std::optional<std::uint64_t> free = free_bytes();
        return !free || more * block <= *free;
    }

    dos_error make_directory(const std::string& location) override
    {
        if (name_taken(location))
            return dos_error::already_exists;
        // One byte rounds up to one block, which is what free_bytes counts for a directory.
        if (!room_for(0, 1))
            return dos_error::insufficient_disk_space;
        layer_entry& e = place(location);
        e.kind = layer_entry::what::directory;
        e.bytes.reset();
        return dos_error::none;
    }

    dos_error remove_file(const std::string& location) override
    {
        // kind has three answers, so this comparison turns away both a directory and a missing
        // entry.
        if (kind(location, nullptr) != false)
            return dos_error::file_not_found;
        take_away(location);
        return dos_error::none;
    }

    // Only an empty one, as DOS removes it.
    dos_error remove_directory(const std::string& location) override
    {
        if (kind(location, nullptr) != true)
            return dos_error::path_not_found;
        if (!listing(location).names.empty())
            return dos_error::access_denied;
        // Entries left below the directory go with it: once the directory is gone, its own entry
        // hides whatever the folder has beneath.
        for (auto e = children_from(location); e != entries_.end() && e->first.starts_with(location + "/");)
            e = entries_.erase(e);
        merged_.clear();
        layer_entry& e = place(location);
        // The folder has nothing here to hide, so no gone mark is needed.
        if (!e.over_real) {
            entries_.erase(location);
            return dos_error::none;
        }
        e.kind = layer_entry::what::gone;
        return dos_error::none;
    }

    dos_error rename(const std::string& from, const std::string& to) override
    {
        dos_error error = dos_error::none;
        // A file of the layer hands over its own bytes; one still in the folder is read whole
        // first, since the folder itself must not be renamed in.
        std::shared_ptr<spilled_bytes> bytes = bytes_of(from, error);
        if (!bytes)
            return error;
        layer_entry& e = place(to);
        e.kind = layer_entry::what::file;
        e.bytes = std::move(bytes);
        // The source is taken away only after its bytes are under the new name; it leaves a gone
        // mark when the folder has it.
        take_away(from);
        merged_.clear();
        return dos_error::none;
    }

    std::unique_ptr<medium_stream> open(const std::string& location, const open_how& how, dos_error& error) override
    {
        layer_entry* e = entry(location);
        if (!how.writing) {
            if (!e)
                return real_->open(location, how, error);
            if (e->kind != layer_entry::what::file) {
                error = dos_error::file_not_found;
                return nullptr;
            }
            // The stream shares the entry's bytes rather than a copy of them.
            return std::make_unique<overlay_stream>(*this, e->bytes, 0);
        }
        std::shared_ptr<spilled_bytes> bytes;
        if (how.exists && how.append) {
            bytes = bytes_of(location, error);
            if (!bytes)
                return nullptr;
        } else {
            // Opening without append starts new bytes instead of cutting the old ones, so streams
            // already reading the old contents keep them.
            bytes = std::make_shared<spilled_bytes>();
        }
        // The entry is made at the opening, so the file exists, empty or with its old contents,
        // before the first write.
        layer_entry& placed = place(location);
        placed.kind = layer_entry::what::file;
        placed.bytes = bytes;
        return std::make_unique<overlay_stream>(*this, bytes, how.append ? bytes->size() : 0);
    }

    std::unique_ptr<medium_stream> open_whole(const std::string&, bool, dos_error&) override
    {
        auto bytes = std::make_shared<spilled_bytes>();
        // whole_ holds plain pointers: finish_whole or drop_whole must take this one out before
        // the stream lets the bytes go, since free_bytes reads through them.
        whole_.insert(bytes.get());
        return std::make_unique<overlay_stream>(*this, bytes, 0);
    }

    // As a folder gives a whole file its name: not over a directory or a
    // read-only file, nor where a new name was taken meanwhile.
    dos_error finish_whole(medium_stream& stream, const std::string& target, bool replacing) override
    {
        // The stream must come from this overlay's open_whole. On each failure below it stays in
        // whole_, so the caller still has to call drop_whole.
        overlay_stream& s = static_cast<overlay_stream&>(stream);
        std::optional<bool> there = kind(target, nullptr);
        if (there == true)
            return dos_error::access_denied;
        if (!writable(parent_folder(target)))
            return dos_error::write_protected;
        if ((replacing && there == false && !file_writable(target)) || (!replacing && name_taken(target)))
            return dos_error::access_denied;
        // Asked before anything is changed, so a fault leaves the target as it was.
        if (fault_now())
            return dos_error::write_fault;
        // Out of whole_ before it becomes an entry, or free_bytes would count the file twice.
        whole_.erase(s.bytes().get());
        layer_entry& e = place(target);
        e.kind = layer_entry::what::file;
        e.bytes = s.bytes();
        return dos_error::none;
    }

    void drop_whole(medium_stream& stream) override { whole_.erase(static_cast<overlay_stream&>(stream).bytes().get()); }

    // The entries hold every change already and last as long as the overlay, so there is nothing
    // to end.
    bool commit(std::string&) override { return true; }

private:
    layer_entry* entry(const std::string& location)
    {
        auto at = entries_.find(location);
        return at == entries_.end() ? nullptr : &at->second;
    }

    bool is_layer_directory(const std::string& location)
    {
        const layer_entry* e = entry(location);
        return e && e->kind == layer_entry::what::directory;
    }

    // Something above the location is the layer's own: the folder has
    // nothing there.
    bool below_layer_directory(const std::string& location)
    {
        // For /x/C/A/B/F.TXT with the root /x/C this looks at /x/C/A/B and /x/C/A. An entry of any
        // kind hides what is below it, a gone one too; the location itself is not looked at.
        for (std::string up = parent_folder(location); up.size() > root_.size(); up = parent_folder(up))
            if (entry(up))
                return true;
        return false;
    }

    std::map<std::string, layer_entry>::iterator children_from(const std::string& dir)
    {
        // The slash matters: "A-1" and "A.TXT" sort between "A" and "A/", so starting at "A/" puts
        // everything below A in one unbroken run.
        return entries_.lower_bound(dir + "/");
    }

    static bool is_child(const std::string& location, const std::string& dir)
    {
        // Below /x/C, /x/C/A is a child and /x/C/A/B is not; the size test also refuses a bare
        // "/x/C/".
        return location.size() > dir.size() + 1 && location.compare(0, dir.size() + 1, dir + "/") == 0 &&
               location.find('/', dir.size() + 1) == std::string::npos;
    }

    // The layer's entry at a location, made when there is none: it then
    // says what of the folder it hides.
    layer_entry& place(const std::string& location)
    {
        // The parent's merged listing is out of date once the caller changes this entry.
        merged_.erase(parent_folder(location));
        // A new entry is a file with null bytes until the caller fills it in, so each caller must
        // set its kind, and the bytes of a file, before anything else looks at it.
        auto [at, fresh] = entries_.try_emplace(location);
        if (fresh && !below_layer_directory(location)) {
            std::uint64_t size = 0;
            std::optional<bool> real = real_->kind(location, &size);
            at->second.over_real = real.has_value();
            // A hidden directory gives back no room, so its size counts as 0.
            at->second.real_size = real == false ? size : 0;
        }
        return at->second;
    }

    // The file at the location goes: hidden when the folder has it.
    void take_away(const std::string& location)
    {
        // This may make an entry just to learn whether the folder has the file; if not, it is
        // erased again at once.
        layer_entry& e = place(location);
        if (!e.over_real) {
            entries_.erase(location);
            return;
        }
        e.kind = layer_entry::what::gone;
        e.bytes.reset();
    }

    // The bytes of a file: the layer's own, or the folder's read whole.
    std::shared_ptr<spilled_bytes> bytes_of(const std::string& location, dos_error& error)
    {
        // The result is the entry's own object, so what an appending stream writes is seen in the
        // entry at once.
        if (layer_entry* e = entry(location)) {
            if (e->kind == layer_entry::what::file)
                return e->bytes;
            error = dos_error::file_not_found;
            return nullptr;
        }
        std::unique_ptr<medium_stream> in = real_->open(location, {false, false, true}, error);
        if (!in)
            return nullptr;
        auto bytes = std::make_shared<spilled_bytes>();
        std::vector<unsigned char> block(64 * 1024);
        for (;;) {
            std::size_t got = in->read(block.data(), block.size(), error);
            // Tested before the end of the file, because a failed read may also return 0 and would
            // pass for a complete copy. error must therefore be none when this is called.
            if (error != dos_error::none) {
                in->close();
                return nullptr;
            }
            if (got == 0)
                break;
            if (!bytes->write(bytes->size(), block.data(), got)) {
                error = dos_error::write_fault;
                return nullptr;
            }
        }
        in->close();
        return bytes;
    }

    drive_medium* real_;
    std::string root_;
    // Ordered by location, which is what lets children_from find a directory's entries as a range.
    std::map<std::string, layer_entry> entries_;
    std::map<std::string, folder_listing> merged_;
    std::set<const spilled_bytes*> whole_;  // whole files being written
};

// All or nothing: either the n bytes are written and the position moves, or 0 is returned with
// error set. Overwriting inside the file needs no new room, so it works on a full disk too.
std::size_t overlay_stream::write(const void* from, std::size_t n, dos_error& error)
{
    std::uint64_t size = bytes_->size();
    if (!o_.room_for(size, std::max(size, pos_ + n))) {
        error = dos_error::insufficient_disk_space;
        return 0;
    }
    if (!bytes_->write(pos_, from, n)) {
        error = dos_error::write_fault;
        return 0;
    }
    pos_ += n;
    return n;
}

namespace {

// (pc_state.h)
std::map<std::string, std::shared_ptr<folder_overlay>>& folder_overlays = the_pc.booted.folder_overlays;

}  // namespace

drive_medium* overlay_of(drive_medium* folder)
{
    if (!folder)
        return nullptr;
    // Keyed by the root's location, so a new medium object for the same folder finds the entries
    // made earlier in the run.
    std::shared_ptr<folder_overlay>& o = folder_overlays[folder->root()];
    if (!o)
        o = std::make_unique<folder_overlay>(folder);
    o->now_over(folder);
    return o.get();
}

void forget_overlays()
{
    // Pointers from overlay_of and streams still open on an overlay are invalid after this.
    folder_overlays.clear();
    forget_image_overlays();
}

}  // namespace dos::internal
