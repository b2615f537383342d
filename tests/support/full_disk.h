// A disk with no room left, for a drive's folder: a small tmpfs filled to
// its last byte, mounted in a mount namespace of the test's own process
// where the machine lets it (root, or a user namespace); elsewhere the file
// layer's full-disk hook, handed to the scenario run.
#pragma once

#include <filesystem>
#include <string>

#include "scenario.h"

// True when mounts made from here on are this process's own (made at the
// first call): false where the machine does not allow it.
bool own_mount_namespace();

class full_disk {
public:
    // folder must be empty: the tmpfs goes over it. letter is its drive.
    // Without may_mount the hook is used all the same (so that both ways are
    // tested where the machine allows the first).
    full_disk(const std::filesystem::path& folder, char letter, scenario_options& options, bool may_mount = true);
    ~full_disk();
    full_disk(const full_disk&) = delete;
    full_disk& operator=(const full_disk&) = delete;

    bool real() const { return mounted_; }
    const char* what() const { return mounted_ ? "a filled tmpfs" : "the file layer's full disk"; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};
