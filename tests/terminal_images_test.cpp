// Image files as drives on a real terminal (tmux): the two-floppy
// installation with the swap keys on diskette images, their labels in the
// status line, and an ending signal that still writes a hard-disk image back.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include "distribution.h"
#include "fat_image.h"
#include "terminal_session.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

const std::string crlf = "\r\n";

// Builds the whole status row to wait for, so both drives' positions are checked at once.
// Positions count from 1 and "of 2" is fixed, so it fits only drives given two diskettes each: (2,
// "BOOTDISK", 1, "blank1.img") gives "A: 2 of 2 BOOTDISK  B: 1 of 2 blank1.img" and then the key
// hint.
std::string diskette_line(int a, const std::string& a_label, int b, const std::string& b_label)
{
    return "A: " + std::to_string(a) + " of 2 " + a_label + "  B: " + std::to_string(b) + " of 2 " + b_label +
           "  (F3 or Ctrl-F3 A:, F4 or Ctrl-F4 B:)";
}

class TerminalImages : public terminal_fixture {};

TEST_F(TerminalImages, TwoFloppiesOnDisketteImagesWithTheSwapKeys)
{
    SKIP_WITHOUT_FAT_TOOLS();
    fat_image dist = make_diskette(pc.root / "dist.img", 1440, "POSTRIDER");
    fat_image boot = make_diskette(pc.root / "boot.img", 720, "BOOTDISK");
    // The blanks get no volume label, so the status line is expected to show their file names,
    // where the two images above show their labels.
    fat_image blank1 = make_diskette(pc.root / "blank1.img", 1440);
    fat_image blank2 = make_diskette(pc.root / "blank2.img", 1440);
    std::map<std::string, std::string> diskette = put_distribution_on(dist);
    const std::string command_com = "COMMAND.COM of the boot diskette" + crlf;
    put_file(boot, "COMMAND.COM", command_com);
    // FILES is below what the installation wants and BUFFERS is not: the end of the test expects
    // FILES raised to 20 and BUFFERS left at 20.
    put_file(boot, "CONFIG.SYS", "FILES=10" + crlf + "BUFFERS=20" + crlf);

    session_options o;
    // One row more than the 25 of the emulated screen, so the status line stands on row 26, the
    // row that the waits below read.
    o.height = 26;
    // A colon parts the images of one drive, and the first one is in the drive at the start. The
    // swap keys move to the other.
    o.env = {{"DOS_DRIVE_A", dist.file.string() + ":" + boot.file.string()},
             {"DOS_DRIVE_B", blank1.file.string() + ":" + blank2.file.string()}};
    o.start_dir = pc.root.string();
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_for_text(1, 26, diskette_line(1, "POSTRIDER", 1, "blank1.img"))) << screen();

    ASSERT_TRUE(run.wait_for_text(7, 11, "C. Make a file disk")) << screen();
    run.keys({"B"});
    ASSERT_TRUE(run.wait_for_text(5, 7, " Insert Disk Used To Boot Computer in A: ")) << screen();
    run.keys({"C-F3"});
    // Waiting for the full status line makes sure the swap is done before the next key lets the
    // program read A:.
    ASSERT_TRUE(run.wait_for_text(1, 26, diskette_line(2, "BOOTDISK", 1, "blank1.img"))) << screen();
    run.keys({"x"});
    ASSERT_TRUE(run.wait_for_text(5, 7, " Remove Boot Disk From Drive A: ")) << screen();
    run.keys({"C-F3"});
    ASSERT_TRUE(run.wait_for_text(1, 26, diskette_line(1, "POSTRIDER", 1, "blank1.img"))) << screen();
    run.keys({"x"});
    ASSERT_TRUE(run.wait_for_text(5, 9, " Insert Another Formatted Disk in Drive B: ")) << screen();
    EXPECT_EQ(run.text_at(1, 23, 80), std::string(80, ' ')) << "an error line";
    // The Program Disk was written back before this wait: it is whole now.
    EXPECT_EQ(get_file(blank1, "PRD.EXE"), diskette["PRD.EXE"]);
    run.keys({"C-F4"});
    ASSERT_TRUE(run.wait_for_text(1, 26, diskette_line(1, "POSTRIDER", 2, "blank2.img"))) << screen();
    run.keys({"x"});
    ASSERT_TRUE(run.wait_for_text(5, 9, " Press Any Key to Continue. ")) << screen();
    run.keys({"x"});
    // The second blank and the boot diskette are read only after the program has ended.
    EXPECT_EQ(run.wait_for_status(), 0) << screen();
    EXPECT_EQ(run.rows().at(0), "Installation Complete.  Reboot system before running program.");

    std::map<std::string, std::string> program = files_on(blank1);
    // The count comes before the lookups by name, because operator[] on a map adds an empty entry
    // for a missing name and would change the size.
    EXPECT_EQ(program.size(), 4u);
    EXPECT_EQ(program["COMMAND.COM"], command_com);
    EXPECT_EQ(program["MANUAL.DOC"], diskette["MANUAL.DOC"]);
    EXPECT_EQ(program["DRVCFG.MEM"].size(), 157u);
    std::map<std::string, std::string> data = files_on(blank2);
    EXPECT_EQ(data.size(), 33u);
    for (const char* name : sample_data_files)
        EXPECT_EQ(data[name], diskette[name]) << name;
    EXPECT_EQ(get_file(boot, "CONFIG.SYS"), "FILES=20" + crlf + "BUFFERS=20" + crlf);
    for (const fat_image* image : {&dist, &boot, &blank1, &blank2})
        EXPECT_TRUE(passes_fsck(*image));
}

// SIGTERM at the question for the DOS directory, with the program directory
// and CONFIG.SYS written only in the work folder: the program dies of the
// signal, and the hard-disk image holds what was written.
TEST_F(TerminalImages, AnEndingSignalWritesTheHardDiskImageBack)
{
    SKIP_WITHOUT_FAT_TOOLS();
    fat_image dist = make_diskette(pc.root / "dist.img", 1440, "POSTRIDER");
    std::vector<fat_image> parts = make_partitioned_disk(pc.root / "hd.img", {{20, 0x06, "HARDDISK"}});
    std::map<std::string, std::string> diskette = put_distribution_on(dist);
    const std::string low_buffers = "FILES=30" + crlf + "BUFFERS=10" + crlf;
    // Here BUFFERS is the low one: 10 becomes 15, while FILES=30 stays.
    put_file(parts[0], "CONFIG.SYS", low_buffers);

    session_options o;
    o.env = {{"DOS_DRIVE_A", dist.file.string()}, {"DOS_DRIVE_C", parts[0].file.string()}};
    o.start_dir = pc.root.string();
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_for_text(7, 11, "C. Make a file disk")) << screen();
    ASSERT_NO_FATAL_FAILURE(choose_hard_drive_on_c());
    ASSERT_TRUE(run.wait_for_text(1, 5, "In which directory are your DOS files? ")) << screen();
    // Reads the image while the program still runs. Without this check, the files found after the
    // signal could have been written earlier, and the test would not show that the signal causes
    // the writing.
    EXPECT_TRUE(files_on(parts[0]).count("CONFIG.OLD") == 0) << "nothing is written before the end";
    ASSERT_EQ(kill(run.program_pid(), SIGTERM), 0);
    // The shell reports a program killed by a signal as 128 plus its number, so SIGTERM, 15, gives
    // 143.
    EXPECT_EQ(run.wait_for_status(), 128 + SIGTERM) << screen();

    std::map<std::string, std::string> on_disk = files_on(parts[0]);
    for (const auto& [name, body] : diskette)
        EXPECT_EQ(on_disk["PRD/" + name], body) << name;
    EXPECT_EQ(on_disk["CONFIG.OLD"], low_buffers);
    EXPECT_EQ(on_disk["CONFIG.SYS"], "FILES=30" + crlf + "BUFFERS=15" + crlf);
    // The signal came before the directory questions were answered, so the configuration file does
    // not exist yet. count() looks without adding an entry.
    EXPECT_EQ(on_disk.count("PRD/DRVCFG.MEM"), 0u);
    EXPECT_TRUE(passes_fsck(parts[0]));
    EXPECT_FALSE(fs::exists(parts[0].file.string() + ".saving"));
}

}  // namespace
