// The built installer run as a fresh process with no terminal at all: a
// session of its own (so no controlling terminal, /dev/tty cannot be
// opened), standard input, output and error in files, and only the drive
// variables the test gives. What an administrator's script would do.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct headless_options {
    std::vector<std::string> args;           // the program's arguments
    std::map<std::string, std::string> env;  // DOS_DRIVE_A and the like
    std::string start_dir;                   // where the program starts
    std::string input;                       // what standard input holds
};

struct headless_result {
    int status = -1;  // exit status; -1 when it did not exit by itself
    int signal = 0;   // the signal that ended it, if one did
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the installer in the folder work (its three standard files are kept
// there). Fails the calling test when the process could reach a terminal.
headless_result run_headless(const std::filesystem::path& work, const headless_options& o);

// Every file and folder under a folder: relative path to contents ("/" for
// a folder), to compare two drives byte for byte.
std::map<std::string, std::string> folder_tree(const std::filesystem::path& folder);
