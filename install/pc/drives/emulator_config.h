// The drives of the user's PC emulator, read from its own configuration:
// the MOUNT and IMGMOUNT lines of the [autoexec] section of a DOSBox-family
// configuration (DOSBox, DOSBox Staging, DOSBox-X), or the floppy and
// hard-disk image names of an 86Box machine's 86box.cfg. They become the
// drive sources boot_pc takes (drives.h); what is known of a drive's
// medium here also tells the closing account which emulator lines work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/drives/drives.h"


namespace dos {

enum class emulator_kind { dosbox, the_86box };

// The member of the DOSBox family that wrote the configuration, as its
// first line says ("# This is the configuration file for DOSBox Staging
// (0.82.0)."). One that does not say is taken as DOSBox 0.74, which takes
// the least.
enum class dosbox_flavour { dosbox, staging, x };

// "DOSBox 0.74", "DOSBox Staging", "DOSBox-X".
const char* flavour_name(dosbox_flavour flavour);

// One drive as the configuration gives it.
struct configured_drive {
    int drive = -1;              // 0 = A:
    int line = 0;                // the configuration's line (1 = the first)
    std::string where;           // "line 12 of dosbox.conf", "fdd_01_fn (line 7 of 86box.cfg)"
    std::string key;             // 86Box: the key, "fdd_01_fn"; empty for DOSBox
    bool folder = false;         // MOUNT: the media are folders, not images
    bool diskette_drive = false; // -t floppy, an image of diskette size, an 86Box floppy drive
    bool write_protected = false;// -ro, wp://, fdd_01_writeprot
    std::vector<std::string> media;  // absolute host paths, one per diskette
    std::vector<std::string> given;  // each as the configuration spells it
    // Not empty: the drive is not set up, and this says why, after the
    // drive's "C: is not set up: " ("line 12 of dosbox.conf mounts an ISO").
    std::string refusal;
};

struct emulator_config {
    emulator_kind kind = emulator_kind::dosbox;
    dosbox_flavour flavour = dosbox_flavour::dosbox;
    std::string path;  // the file, absolute
    std::string name;  // its name, as messages give it ("dosbox.conf")
    // At most one per drive letter A: .. J:, in the order of their lines.
    std::vector<configured_drive> drives;
    // Lines it did not take that a user wants to hear of (a second MOUNT of
    // a drive, a drive letter beyond J:), each a sentence.
    std::vector<std::string> notes;

    const configured_drive* drive(int d) const;
};

// Where a DOSBox configuration's relative paths start. DOSBox, DOSBox
// Staging and DOSBox-X all take a relative MOUNT or IMGMOUNT path from
// their working directory, the directory the emulator was started in, so
// this program takes them from the one it was started in; -pr (Staging,
// DOSBox-X) makes a path relative to the configuration file's folder, and
// DOSBox-X's [dosbox] "working directory option" can name another.
struct path_bases {
    std::string start;  // the starting directory, absolute
    std::string home;   // $HOME, for "~" and "~/"
};

// Reads the drives from a DOSBox-family configuration's text; path is the
// file's absolute name.
emulator_config parse_dosbox_config(std::string_view text, const std::string& path, const path_bases& bases);

// Reads the drives from an 86box.cfg's text: A: and B: from the first two
// floppy drives, C: and D: from the first two hard disks that have an
// image. Relative names are taken from the file's folder, as 86Box takes
// them from the machine's folder, which holds its 86box.cfg.
emulator_config parse_86box_config(std::string_view text, const std::string& path);

// Reads the file and its drives. Empty on success, else why not
// ("dosbox.conf: No such file or directory").
std::string read_emulator_config(emulator_kind kind, const std::string& file, const path_bases& bases,
                                 emulator_config& config);

// The drive sources of a configuration, for set_drive_sources: its drives,
// and for each drive from B: to J: it does not name, a refusal saying so.
std::vector<std::optional<drive_source>> drive_sources_of(const emulator_config& config);

// What the emulator's lines depend on in a drive's medium.
struct medium_facts {
    enum class kind {
        missing,           // nothing there, or it cannot be read
        folder,
        diskette_image,    // a FAT volume of a diskette's size over the whole file
        bare_volume,       // a larger FAT volume over the whole file, with no partition table
        partitioned_disk,  // a partition table; partition is the volume used
        other,             // a file with neither
    };
    kind what = kind::missing;
    int fat_bits = 0;           // of the volume used; 0 when none was found
    int partition = 0;          // 1..4, for a partitioned disk
    bool first_sized = false;   // the partition is the table's first entry with a size
    bool first_fat = false;     // ... its first FAT12 or FAT16 entry (types 1, 4, 6)
    bool first_dos = false;     // ... its first DOS entry, FAT32 and LBA types too
    bool fixed_vhd = false;     // a VHD footer closes the file
    std::uint64_t sectors = 0;  // of the disk, a VHD's footer left out
    std::string file;           // the image file (without "@N"), or the folder
};

// Looks at a medium as drive_medium gives it ("hd.img@2", a folder).
medium_facts describe_medium(const std::string& medium);

}  // namespace dos
