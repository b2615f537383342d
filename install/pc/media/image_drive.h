// Diskette and hard-disk image files as the media of drives: each one read
// and written in place by our FAT code, its changes made lasting (committed
// through the rollback journal) for A: and B: before each wait for a key,
// for every image when its diskette leaves the drive and when the program
// ends, also after Esc and an ending signal.
#pragma once

#include <optional>
#include <string>

namespace dos::internal {

class drive_medium;

// The medium of the image in the drive now; nullptr when the image cannot
// be used (image_problem says why). Nothing when the drive's medium is no
// image file, so it is served as a folder.
std::optional<drive_medium*> image_medium_in(int drive);

// The drive's diskette is about to be changed: its image is committed.
void image_leaves_drive(int drive);
// The volume label of the image in the drive, else its file name; nothing
// for a folder.
std::optional<std::string> image_label(int drive);
// What keeps an image drive from being used ("is not a FAT diskette image:
// it has no FAT boot sector"); empty when nothing is wrong or the medium is
// a folder.
std::string image_problem(int drive);

// Around each wait for a key: the diskettes in A: and B: are committed
// before it, and an ending signal that came while the PC was busy ends the
// program there.
void key_wait_begins();
void key_wait_ends();

// Boot: a journal left beside an image of any drive by a run cut short is
// rolled back; one line for the log each ("C: /x/hd.img: ..."), else empty.
std::string roll_back_left_journals();
// Boot, once the start drive is picked: the image files the look for
// journals kept open for the first mounts are let go (a mount holds its own).
void let_go_of_boot_images();
// Boot: every image let go (nothing uncommitted is kept).
void forget_images();
// Program end: every changed image committed. A line for each image whose
// changes could not be made lasting. An ending signal meanwhile only waits:
// end_program raises it when all else is done.
std::string end_images();
// An ending signal that arrived while the PC was busy ends the program now.
void raise_pending_signal();

// Marks the PC busy with an image, so that an ending signal waits for the
// end of that one operation; if one came meanwhile, the program ends as
// the operation is done.
struct busy_section {
    busy_section();
    ~busy_section();
    busy_section(const busy_section&) = delete;
    busy_section& operator=(const busy_section&) = delete;
};

}  // namespace dos::internal
