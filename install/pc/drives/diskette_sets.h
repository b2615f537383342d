// Diskette sets as users keep them: an .m3u list of image files (the
// multi-disk list emulator front ends read), or a zip or 7z archive of
// diskette images (a distribution set, read-only by nature).
#pragma once

#include <string>
#include <vector>

namespace dos {

// One diskette of a set: its host path and how the set spells it.
struct listed_diskette {
    std::string path;   // absolute
    std::string given;  // "set.m3u: disk2.img"; the medium itself when it is no list
};

// The diskettes a medium stands for, in order: the images of an .m3u list
// (one a line, '#' lines and blank ones skipped, relative names taken from
// the list's folder) or of an archive (see archive_member), else the
// medium alone. A list that cannot be read, or
// lists nothing, stands for itself, so that the drive's problem names it.
// given is how the medium was spelled where it was named.
std::vector<listed_diskette> diskette_set(const std::string& medium, const std::string& given);

// The memory file of an image taken out of an archive by diskette_set
// (named "ARCHIVE#MEMBER"; a distribution set, so a write-protected
// diskette); -1 for any other name.
int archive_member(const std::string& name);

// The image files an .m3u list names, in order. Empty, with why set, when
// it cannot be read or names none.
std::vector<std::string> read_m3u(const std::string& list, std::string& why);

// True for a name an archive of diskettes has: .zip or .7z, in any case.
bool is_archive_name(const std::string& name);

// A diskette image read whole out of an archive.
struct archive_image {
    std::string name;   // the member's name in the archive
    std::string bytes;  // the image, as many bytes as a diskette holds
};

struct archive_images {
    std::vector<archive_image> images;  // in name order (see read_archive_images)
    std::vector<std::string> skipped;   // members that are no diskette image, by name
    std::string problem;                // not empty: the archive could not be read, and why
};

// Reads the diskette images of a zip or 7z archive into memory. A member
// is a diskette image when it is a regular file of a size a diskette drive
// takes (160 KB to 2.88 MB); the others are named in skipped, unread. The
// images come in the order of their names, digits compared as numbers and
// letters regardless of case ("Disk 2" before "disk 10"): that is the order
// a set's names tell, whatever tool packed the archive and in what order.
archive_images read_archive_images(const std::string& archive);

// The order read_archive_images puts names in: true when a comes first.
bool comes_before_in_a_set(const std::string& a, const std::string& b);

}  // namespace dos
