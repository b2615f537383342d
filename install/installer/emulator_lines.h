// The user's emulator configuration in the installer: what became of its
// drives, told at the start, and the closing account's section "To start
// PRD in the emulator" after a completed installation. Nothing is written
// into the configuration itself.
#pragma once

#include <string>

#include "pc/drives/emulator_config.h"

namespace installer {

// The configuration the drives come from (--dosbox-conf, --86box-cfg): its
// drives become the PC's drive sources for the run.
void use_emulator_config(dos::emulator_config config);
// The configuration in use; nullptr without one.
const dos::emulator_config* emulator_config_in_use();

// Tells, after the PC booted, each drive that its DOS_DRIVE_ variable took
// in place of the configuration's line ("C: is DOS_DRIVE_C=/x, in place of
// line 12 of dosbox.conf"), in the log and, when asked, on standard error;
// the lines the configuration had that no drive came from go to the log.
void tell_configured_drives(bool on_standard_error);

// The section after a completed hard-drive installation into program_dir
// ("\\PRD") on the install drive (0 = A:), from the drives' media now.
std::string hard_drive_start_section(const dos::emulator_config& config, int install_drive, int boot_drive,
                                     const std::string& program_dir);
// The section after a completed two-floppy installation: the media that
// became the Program Disk and the Data Disk (dos::drive_medium).
std::string two_floppy_start_section(const dos::emulator_config& config, const std::string& program_disk,
                                     const std::string& data_disk);

}  // namespace installer
