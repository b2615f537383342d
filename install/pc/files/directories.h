// Directory services: listing, changing, making and removing directories,
// and the file services that work on names only (exists, size, remove, rename).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

struct dir_entry {
    std::string name;  // 8.3, upper case, as DOS shows it
    bool is_directory = false;
    std::uint64_t size = 0;
};

// Entries of a directory matching a pattern ("A:*.*", "C:\PRD\*.DBF",
// "B:X.TXT"), files only unless with_directories, sorted by host order.
// Empty and last_error() set when the directory cannot be read.
std::vector<dir_entry> list_directory(std::string_view pattern, bool with_directories = false);

int change_directory(std::string_view path);  // 0 on success
int make_directory(std::string_view name);    // 0 on success
bool file_exists(std::string_view name);      // a file (not a directory)
std::optional<std::uint64_t> file_size(std::string_view name);
int remove_file(std::string_view name);       // 0 on success
int remove_directory(std::string_view name);  // an empty one; 0 on success
// Renames a file, or moves it within its drive. An existing target file is
// replaced, and the file takes over its host name and permissions. 0 on
// success.
int rename_file(std::string_view from, std::string_view to);

}  // namespace dos
