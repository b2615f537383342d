// A throw-away PC for tests: a temporary folder per test, with one folder
// per drive, and helpers to put files on the drives and read them back.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

struct test_pc {
    std::filesystem::path root;  // removed with the object

    test_pc();
    ~test_pc();
    test_pc(const test_pc&) = delete;
    test_pc& operator=(const test_pc&) = delete;

    // The folder of a drive (root/"A" and so on), created on first use and
    // named by DOS_DRIVE_<letter> in this process's environment.
    std::filesystem::path drive(char letter);
    // Where a run starts by default: drive A:'s folder, or the test's own
    // folder when A: holds an image.
    std::filesystem::path default_start();
    // Host path of a file on a drive ("C", "PRD/X.TXT").
    std::filesystem::path path(char letter, const std::string& relative);
    void put(char letter, const std::string& relative, const std::string& bytes);
    std::string get(char letter, const std::string& relative) const;
    bool has(char letter, const std::string& relative) const;

    // Names what stands in a drive (an image file, a ':' list of diskettes,
    // "disk.img@2") in DOS_DRIVE_<letter>, instead of the drive's folder.
    void set_medium(char letter, const std::string& medium);

    // Starts the emulated PC in this process from the folder of drive A:
    // (or from start_dir when given).
    void boot(const std::filesystem::path& start_dir = {});
};

// Reads a whole host file; empty when it is missing.
std::string read_host_file(const std::filesystem::path& p);
// The lines of a text, without their line ends.
std::vector<std::string> text_lines(const std::string& text);
void write_host_file(const std::filesystem::path& p, const std::string& bytes);
// The names of the entries of a host folder.
std::set<std::string> host_names(const std::filesystem::path& folder);
// The installer's temporaries in a host folder (names ".install-tmp....").
std::set<std::string> installer_temporaries(const std::filesystem::path& folder);
// Takes every write permission away: a read-only file, or a write-protected
// disk when it is a drive's folder.
void make_read_only(const std::filesystem::path& p);
