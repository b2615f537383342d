// The thin adapter over Debian's mtools, which does the FAT work on image
// files: each tool run with an argument vector (no shell), our own
// configuration, a clean environment, and its output read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dos::internal {

struct tool_result {
    bool started = false;  // false when the tool could not be run at all
    int status = -1;       // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;

    bool ok() const { return started && status == 0; }
    // The first line of what the tool said was wrong, for a message.
    std::string complaint() const;
};

// Where the tools find our configuration: a folder of ours that also serves
// as their HOME, so that no ~/.mtoolsrc of the user's is read.
void set_mtools_folder(const std::string& folder);

// Runs one tool ("mdir", "mcopy", ...) with these arguments.
tool_result run_mtools(const char* tool, const std::vector<std::string>& args);

// The "::/DIR/NAME" form of a path inside the image ("" is the root).
std::string image_name(const std::string& relative);

// One entry of an mdir listing.
struct listed_entry {
    std::string short_name;  // upper case, "NAME.EXT"
    std::string shown_name;  // as the tools name it elsewhere: the long name, else the short one with its case bits
    bool is_directory = false;
    std::uint64_t size = 0;
    int slots = 1;  // directory slots the entry takes, its long name included
};

struct listed_directory {
    std::string relative;  // "" for the root, "PRD/SUB" below it
    std::vector<listed_entry> entries;
};

struct mdir_output {
    std::vector<listed_directory> directories;
    std::optional<std::string> label;
    std::optional<std::uint64_t> bytes_free;
};

// Reads what `mdir -a` printed for one or more directories.
mdir_output parse_mdir(const std::string& text);

struct listed_attributes {
    std::string shown_name;  // last part of the path mattrib printed
    bool read_only = false;
    bool hidden = false;     // hidden or system: DOS lists neither
};

// Reads what `mattrib` printed for the entries of one directory.
std::vector<listed_attributes> parse_mattrib(const std::string& text);

}  // namespace dos::internal
