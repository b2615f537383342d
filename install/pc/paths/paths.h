// The one way from a DOS name to a host file: drive, current directory,
// 8.3 parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/errors.h"

namespace dos {

// One DOS path turned into a host path. Every file service goes through
// resolve_path; nothing else builds a host path.
namespace internal {
class drive_medium;
}

struct resolved_path {
    dos_error error = dos_error::none;
    internal::drive_medium* medium = nullptr;  // the drive's medium as it was resolved
    int drive = 0;
    std::string dos_path;   // full DOS form, upper case: "C:\PRD\DRVCFG.MEM"
    // Where it is, or would be created, as a user finds it: a host path, or
    // for an image the file and the path in it as mtools takes them
    // ("/x/hd.img@@1M ::/PRD/PRD.EXE").
    std::string host_path;
    bool exists = false;
    bool is_directory = false;
    bool is_null_device = false;  // NUL
};

// Resolves drive + current directory + name. Every part but the last must
// exist; the last may be missing (exists false, host name in upper case).
// Names are cut to 8.3; '.' and '..' stay inside the drive.
resolved_path resolve_path(std::string_view name);
// The same for one plain name in a directory resolved so before, while that
// directory's medium is still its drive's: a COPY of many files then looks
// up only each name. None when it cannot be (a name with a path in it, a
// directory that was not found): resolve_path must then take it whole.
std::optional<resolved_path> resolve_path_in(const resolved_path& dir, std::string_view name);

// True when both name the same existing host file, whatever the spelling,
// case or drive letter (two drives may be one folder).
bool same_file(const resolved_path& a, const resolved_path& b);

namespace internal {

// A host path one part below a folder, built as a string: paths are made
// for every name looked up.
std::string host_child(const std::string& folder, const std::string& name);

struct host_entry {
    std::string name;
    bool is_directory = false;
    std::string path;  // its host path: the folder's and its name
};

// The entry of a folder seen by a DOS name: the one spelled as asked, else
// the first in sorted order.
std::optional<host_entry> find_entry(drive_medium& m, const std::string& dir, const std::string& dos,
                                     const std::string& asked);

// The whole resolution; host_names gets the host spelling of each part found.
resolved_path resolve_into(std::string_view name, std::vector<std::string>* host_names);
// A resolution that must name an existing file, not a directory or device.
resolved_path resolve_existing_file(std::string_view name);

}  // namespace internal

}  // namespace dos
