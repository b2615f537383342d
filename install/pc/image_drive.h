// Diskette and hard-disk image files as the media of drives. An image in a
// drive is served as a private work folder that the folder machinery of
// paths.cpp and files.cpp uses like any drive's folder; these hooks fill it
// from the image as it is looked at, count the image's clusters and
// directory slots as it is written, and write the changes back into the
// image, whole: for A: and B: before each wait for a key, for every image
// when its diskette leaves the drive and when the program ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dos::internal {

// The work folder standing for the image in the drive now; empty when the
// image cannot be used (drive_problem says why). Nothing when the drive's
// medium is no image file, so it is served as a folder.
std::optional<std::string> image_root(int drive);

// Before a folder of an image is listed: its entries are put in place.
void image_list_folder(const std::string& host_dir);
// Before a file of an image is read: its contents are put in place. False
// when they could not be read from the image.
bool image_fetch(const std::string& host_path);

// Checks against the image's space before a file or directory is made or a
// file grows. False with last_error() set when it does not fit (or the name
// is taken by an entry DOS does not list).
bool image_may_create(const std::string& host_path);
bool image_may_make_directory(const std::string& host_path);
bool image_may_grow(const std::string& host_path, std::uint64_t old_size, std::uint64_t new_size);
// A name taken by a hidden or system entry that is not in the work folder.
bool image_name_reserved(const std::string& host_path);
// After something at host_path was written, made, removed or renamed.
void image_changed(const std::string& host_path);
// True when host_path lies in an image's work folder.
bool on_image(const std::string& host_path);
// How a user finds host_path: on an image, the image file and the path in
// it ("/x/hd.img \PRD\PRD.EXE"); else host_path itself.
std::string outside_name(const std::string& host_path);

// The image file of the drive's diskette cannot take changes.
bool image_write_protected(int drive);
// The drive's diskette is about to be changed: its image is written back.
void image_leaves_drive(int drive);
// The volume label of the image in the drive, else its file name; nothing
// for a folder.
std::optional<std::string> image_label(int drive);
// What keeps an image drive from being used ("is not a FAT diskette image:
// it has no FAT boot sector"); empty when nothing is wrong or the
// medium is a folder.
std::string image_problem(int drive);

// Around each wait for a key: the diskettes in A: and B: are written back
// before it, and an ending signal that came while the PC was busy ends the
// program there.
void key_wait_begins();
void key_wait_ends();

// Boot: every image let go without writing it back.
void forget_images();
// Program end: every changed image written back, the work folders removed.
// Returns a line for each image that could not be written.
std::string end_images();
// An ending signal that arrived while the PC was busy ends the program now.
void raise_pending_signal();

}  // namespace dos::internal
