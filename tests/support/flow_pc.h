// A PC for each flow of the installer, its drives as folders or as image
// files, all of them in one folder, with the answers that install on it;
// and the states of that folder the check and undo tests compare.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fat_image.h"
#include "headless_run.h"

struct flow_pc {
    headless_options options;       // the drives' variables and where to start
    std::string answers;            // an answer file that installs
    std::filesystem::path drives;   // holds every folder and image of the drives
    std::vector<fat_image> images;  // the volumes, when the drives are images
};

// flow 'A' (hard drive: a C: with too few buffers and an older CONFIG.OLD),
// 'B' (two floppies) or 'C' (a data disk), on folders or images, under root.
flow_pc make_flow_pc(const std::filesystem::path& root, char flow, bool images);

// Everything of the drives' folder, exactly: each entry's mode, times
// (modification, to the nanosecond) and bytes.
std::map<std::string, std::string> exact_state(const std::filesystem::path& folder);
// What DOS sees of the drives: for a folder each entry's mode and bytes,
// for an image each file mtools lists, with its bytes.
std::map<std::string, std::string> dos_state(const flow_pc& pc);

// The lines of the account a run printed ("What the installer changed:"
// or, in a check, "... would change:"), without the heading.
std::vector<std::string> account_lines(const std::string& out);
