// The closing account's section "To start PRD in the emulator": the lines
// for each kind of medium and each emulator (and why none where that
// emulator cannot take the drive), then whole installations through
// --dosbox-conf and --86box-cfg from answer files, the printed lines run in
// DOSBox itself where it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "distribution.h"
#include "fat_image.h"
#include "headless_run.h"
#include "installer/emulator_lines.h"
#include "pc/dos_services.h"
#include "pc/drives/emulator_config.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// DOS text lines end in CR and LF, so the files put on the boot diskette are written with this
// ending.
const std::string crlf = "\r\n";
// The opening line of a configuration is what tells the DOSBox kinds apart here. Put before the
// same [autoexec] text, this one leads to wording about DOSBox 0.74, the next one to DOSBox
// Staging and the third to DOSBox-X, and a medium that one of them takes may be refused for
// another.
const std::string classic = "# This is the configuration file for DOSBox 0.74-3. (Please use the latest version of "
                            "DOSBox)\n";
const std::string staging = "# This is the configuration file for DOSBox Staging (0.82.0).\n";
const std::string dosbox_x = "# This is the configuration file for DOSBox-X 2024.03.01.\n";

// A FAT32 volume in the first partition (type 0x0C) of a 40 MB disk.
fs::path make_fat32_disk(const fs::path& file)
{
    make_partitioned_disk(file, {{40, 0x0C, ""}});
    // One sector per cluster is needed for FAT32 at this size: 40 MB is 81920 sectors, above the
    // 65525 clusters where FAT32 begins, while two sectors per cluster would give fewer than
    // 40960. The offset is counted in sectors, and -h writes the same 2048 as hidden sectors, so
    // the boot sector agrees with the partition's start.
    tool_output r = run_tool({"mkfs.fat", "--invariant", "-F", "32", "-s", "1", "--offset", "2048", "-h", "2048",
                              file.string(), std::to_string(40 * 1024)});
    EXPECT_EQ(r.status, 0) << r.out;
    return file;
}

// Works out the section without running the installer: a medium is put in C:, a configuration is
// parsed from a string, and the resulting text is compared whole. The tests below differ only in
// the medium, the configuration text and the kind of emulator.
class EmulatorLines : public testing::Test {
protected:
    test_pc pc;
    // The drive sources are set through a free function and so live outside the fixture. They are
    // emptied after each test, or one test's drives could still be there for the next.
    void TearDown() override { dos::set_drive_sources({}); }

    // The section of a hard-drive installation into \PRD on C: with the
    // medium in C:, for a configuration of this text.
    std::string hard_drive_section(const std::string& medium, const std::string& config_text,
                                   dos::emulator_kind kind = dos::emulator_kind::dosbox)
    {
        pc.set_medium('C', medium);
        pc.boot(pc.root);
        // No file is written at this path, since the parsers get the text itself. The path
        // supplies the file name that the section prints and, for 86Box, the folder from which
        // image names are counted.
        std::string path = (pc.root / (kind == dos::emulator_kind::dosbox ? "dosbox.conf" : "86box.cfg")).string();
        dos::emulator_config config = kind == dos::emulator_kind::dosbox
                                          ? dos::parse_dosbox_config(config_text, path, {pc.root.string(), ""})
                                          : dos::parse_86box_config(config_text, path);
        return installer::hard_drive_start_section(config, 2, 2, "\\PRD");
    }
};

// Each medium of a hard disk in each emulator: its line, or why there is none.
TEST_F(EmulatorLines, EachMediumInEachEmulatorGetsItsLineOrWhyNot)
{
    SKIP_WITHOUT_FAT_TOOLS();
    // The space in this name is deliberate: the MOUNT line must then have its path in quotes. The
    // image paths are expected without quotes, which holds as long as pc.root itself contains no
    // space.
    fs::create_directories(pc.root / "c drive");
    // The sizes decide the cylinder counts expected below, in cylinders of 16 * 63 = 1008 sectors,
    // rounded up. With 1 MB before the first partition, 20 MB make 43008 sectors or 42.7
    // cylinders, given as 43; twice 8 MB make 34816 sectors, given as 35; the FAT32 disk's 40 MB
    // make 83968 sectors, given as 84.
    make_partitioned_disk(pc.root / "hd.img", {{20, 0x06, ""}});
    make_partitioned_disk(pc.root / "two.img", {{8, 0x06, ""}, {8, 0x06, ""}});
    make_hard_disk(pc.root / "bare.img", 20, "", 16);
    make_fat32_disk(pc.root / "fat32.img");
    std::string r = pc.root.string();
    // A section with lines is this heading, then in_place, the mount line and start. A refusal has
    // the heading and one sentence with the reason, so the comparison also proves that no mount
    // line slipped in.
    const std::string head = "To start PRD in the emulator:\n";
    const std::string in_place = "  In the [autoexec] section of dosbox.conf (in place of any lines it has for C:):\n";
    const std::string start = "    C:\n    CD \\PRD\n    PRD\n";
    // In a medium, "@2" picks the second partition, counted from 1, while partidx in the DOSBox-X
    // lines counts from 0: "@2" becomes partidx=1, and the FAT32 volume in the first partition
    // gets partidx=0.
    struct {
        const char* what;
        std::string medium, config, section;
    } cases[] = {
        {"a folder", r + "/c drive", classic,
         head + in_place + "    MOUNT C \"" + r + "/c drive\"\n" + start},
        {"a partitioned disk", r + "/hd.img", classic,
         head + in_place + "    IMGMOUNT C " + r + "/hd.img -t hdd -size 512,63,16,43\n" + start},
        {"a partitioned disk in DOSBox Staging", r + "/hd.img", staging,
         head + in_place + "    IMGMOUNT C " + r + "/hd.img -t hdd -size 512,63,16,43\n" + start},
        {"a bare volume", r + "/bare.img", classic,
         head + "  C: is a FAT volume without a partition table (" + r + "/bare.img), and DOSBox 0.74 mounts a "
                "hard-disk image only by its partition table.\n"},
        {"FAT32", r + "/fat32.img", classic,
         head + "  C: is a FAT32 volume (" + r + "/fat32.img), and DOSBox 0.74 mounts none.\n"},
        {"FAT32 in DOSBox-X", r + "/fat32.img", dosbox_x,
         head + in_place + "    IMGMOUNT C " + r + "/fat32.img -t hdd -size 512,63,16,84 -o partidx=0\n" + start +
             "  DOSBox-X mounts C: (FAT32) with its reported DOS version at 7.10 or later (ver = 7.1 in its [dos] "
             "section).\n"},
        {"a second partition", r + "/two.img@2", staging,
         head + "  C: is partition 2 of " + r + "/two.img, and DOSBox Staging mounts only the first partition of a "
                "hard-disk image.\n"},
        {"a second partition in DOSBox-X", r + "/two.img@2", dosbox_x,
         head + in_place + "    IMGMOUNT C " + r + "/two.img -t hdd -size 512,63,16,35 -o partidx=1\n" + start},
    };
    // The version line has to come first in the text, so the section header is added after it. All
    // cases share one test_pc, and each call sets C: anew before it boots.
    for (const auto& c : cases)
        EXPECT_EQ(hard_drive_section(c.medium, c.config + "[autoexec]\n"), c.section) << c.what;
}

TEST_F(EmulatorLines, An86BoxMachineIsToldItsImageNames)
{
    SKIP_WITHOUT_FAT_TOOLS();
    fs::create_directories(pc.root / "disks");
    make_partitioned_disk(pc.root / "disks" / "hd.img", {{8, 0x06, ""}});
    make_hard_disk(pc.root / "bare.img", 20, "", 16);
    fs::create_directories(pc.root / "C");
    std::string r = pc.root.string();
    // The configuration is empty, yet a setting is still named: the first hard disk's. The image
    // name is relative to the folder of 86box.cfg, so pc.root/disks/hd.img becomes disks/hd.img.
    EXPECT_EQ(hard_drive_section(r + "/disks/hd.img", "", dos::emulator_kind::the_86box),
              "To start PRD in the emulator:\n"
              "  In 86box.cfg (86Box's Settings, Storage devices), these image names:\n"
              "    [Hard disks] hdd_01_fn = disks/hd.img\n"
              "  Then, with DOS started from C:, type CD \\PRD and PRD.\n");
    EXPECT_EQ(hard_drive_section(r + "/bare.img", "", dos::emulator_kind::the_86box),
              "To start PRD in the emulator:\n"
              "  C: is a FAT volume without a partition table (" + r + "/bare.img), on which DOS in 86Box finds no "
              "drive.\n");
    EXPECT_EQ(hard_drive_section(r + "/C", "", dos::emulator_kind::the_86box),
              "To start PRD in the emulator:\n"
              "  C: is the folder " + r + "/C, and 86Box takes image files only.\n");
}

// ===================================================================
// Whole installations
// ===================================================================

// DOSBox itself (Debian's dosbox) is where it can be run headless.
bool have_dosbox()
{
    // Looks at one fixed path, although in_dosbox() starts the program by its bare name. A DOSBox
    // installed elsewhere counts as absent, and the tests then skip their last part.
    return fs::exists("/usr/bin/dosbox");
}

// The section's lines for the emulator, each without its indent: those
// below its first "  In ..." line that are indented by four.
// The section that tells how to start PRD, up to the account's last line,
// which tells how to take the installation back (checked here too).
std::string start_section(const std::string& out)
{
    // A missing heading makes find() return npos, which substr() would answer with an exception.
    // Limited to the size of the text it gives an empty section instead, and the checks below then
    // report the whole output.
    std::string section = out.substr(std::min(out.size(), out.find("To start PRD in the emulator:")));
    std::size_t undo = section.find("To take the installation back: build/install --undo ");
    EXPECT_NE(undo, std::string::npos) << out;
    // The newline that ends the undo line must be the last character of the output, so nothing may
    // follow that line.
    EXPECT_TRUE(undo != std::string::npos && section.find('\n', undo) == section.size() - 1) << out;
    // Without an undo line this is substr(0, npos), the whole section, so a caller's comparison
    // still shows what was printed.
    return section.substr(0, undo);
}

// Gives the lines as a user would copy them into [autoexec]. It finds the heading, passes over the
// one line that says where the lines go, and takes lines while they start with four spaces,
// without those spaces. The first line indented otherwise ends the list.
std::vector<std::string> section_lines(const std::string& out)
{
    std::vector<std::string> lines;
    std::vector<std::string> all = text_lines(out);
    auto at = std::find(all.begin(), all.end(), "To start PRD in the emulator:");
    // The 2 passes over the heading and the "In the ..." line. A section with a note between those
    // two would yield an empty list, because the line then reached is indented by two.
    for (auto it = at == all.end() ? at : at + 2; it < all.end() && it->rfind("    ", 0) == 0; ++it)
        lines.push_back(it->substr(4));
    return lines;
}

// Runs the installer as a program, in contrast to the fixture above. install() feeds it a
// configuration and answers and returns its status and output; where DOSBox is present,
// in_dosbox() then runs the lines taken from that output by section_lines(), with the program's
// start exchanged for a DIR.
class EmulatorRuns : public testing::Test {
protected:
    test_pc pc;

    // Answers and log lie at fixed names in pc.root, so a second call in the same test replaces
    // the answers, and the tests read the log from pc.root/install.log. The run starts in pc.root.
    headless_result install(const std::vector<std::string>& config_option, const std::string& answers,
                            std::map<std::string, std::string> env = {})
    {
        write_host_file(pc.root / "answers.txt", answers);
        headless_options o;
        o.args = config_option;
        o.args.insert(o.args.end(), {"--answers", (pc.root / "answers.txt").string(), "--log",
                                     (pc.root / "install.log").string()});
        o.env = std::move(env);
        o.start_dir = pc.root.string();
        return run_headless(pc.root / "run", o);
    }

    // Runs the lines in DOSBox with a folder drive O: for what its commands
    // write; returns the file's text that they wrote there ("LIST.TXT").
    std::string in_dosbox(const std::vector<std::string>& lines, const std::string& written)
    {
        fs::path out = pc.root / "dosbox-out", home = pc.root / "dosbox-home";
        fs::create_directories(out);
        fs::create_directories(home);
        std::string conf = "[autoexec]\nMOUNT O " + out.string() + "\n";
        for (const std::string& l : lines)
            conf += l + "\n";
        // Without EXIT, DOSBox would stay at its prompt after the last line until the timeout
        // ended it.
        conf += "EXIT\n";
        write_host_file(pc.root / "check.conf", conf);
        // The dummy SDL drivers let DOSBox run without a screen or sound. HOME points into the
        // test's folder, so a configuration in the user's own home has no part in the run. If a
        // command hangs, timeout ends it after 60 seconds with a status other than 0, which the
        // next check reports.
        tool_output r = run_tool({"env", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + home.string(),
                                  "timeout", "60", "dosbox", "-conf", (pc.root / "check.conf").string()});
        EXPECT_EQ(r.status, 0) << r.out;
        for (const fs::directory_entry& e : fs::directory_iterator(out))
            if (e.path().filename() == written)
                return read_host_file(e.path());
        ADD_FAILURE() << "DOSBox wrote no " << written << ":\n" << r.out;
        return {};
    }
};

// The drives from [autoexec], the installation onto a partitioned image,
// the lines in the account, and DOSBox's DIR C:\PRD through them listing
// the installed files.
TEST_F(EmulatorRuns, AHardDriveInstallationThroughDOSBoxLinesStartsThere)
{
    SKIP_WITHOUT_FAT_TOOLS();
    std::map<std::string, std::string> files = distribution_files();
    fs::create_directories(pc.root / "dist");
    for (const auto& [name, body] : files)
        write_host_file(pc.root / "dist" / name, body);
    // The returned images stand for the partitions, so disk[0] reads the volume inside hd.img
    // directly and shows what really arrived there.
    std::vector<fat_image> disk = make_partitioned_disk(pc.root / "hd.img", {{20, 0x06, "HARDDISK"}});
    // The log is checked for line numbers, which count from the top of the file: the version line
    // is 1, [autoexec] is 2, the mount of A: is 3 and that of C: is 4. Any line added above moves
    // them.
    write_host_file(pc.root / "dosbox.conf", classic + "[autoexec]\n"
                                                       "mount a dist -t floppy\n"
                                                       "imgmount c hd.img -t hdd -size 512,63,16,43\n"
                                                       "c:\n");
    headless_result r = install({"--dosbox-conf", (pc.root / "dosbox.conf").string()}, hard_drive_answers);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(get_file(disk[0], "PRD/PRD.EXE"), files["PRD.EXE"]);
    EXPECT_TRUE(passes_fsck(disk[0]));
    std::string section = start_section(r.out);
    // The configuration names the image as hd.img, but the printed line has its full path, so it
    // works from whatever folder DOSBox is started in. The geometry is the same as in the
    // configuration.
    EXPECT_EQ(section, "To start PRD in the emulator:\n"
                       "  In the [autoexec] section of dosbox.conf (in place of any lines it has for C:):\n"
                       "    IMGMOUNT C " + (pc.root / "hd.img").string() + " -t hdd -size 512,63,16,43\n"
                       "    C:\n"
                       "    CD \\PRD\n"
                       "    PRD\n");
    std::string log = read_host_file(pc.root / "install.log");
    EXPECT_NE(log.find("drive A: line 3 of dosbox.conf, " + (pc.root / "dist").string() + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("drive C: line 4 of dosbox.conf, " + (pc.root / "hd.img").string() + "\n"), std::string::npos)
        << log;
    // The checks that need no emulator are done by now, so a machine without DOSBox has still
    // tested the installation and its text, and the test shows as skipped.
    if (!have_dosbox())
        GTEST_SKIP() << "dosbox is not installed: the lines were not run in it";
    std::vector<std::string> lines = section_lines(r.out);
    // The last line is about to be replaced, so it must be the start of the program. The C: and CD
    // \PRD before it stay and make DIR list the installed directory.
    ASSERT_EQ(lines.back(), "PRD");
    lines.back() = "DIR > O:\\LIST.TXT";  // in place of starting the sample PRD.EXE
    std::string listing = in_dosbox(lines, "LIST.TXT");
    for (const auto& [name, body] : files) {
        std::string base = name.substr(0, name.find('.'));
        // DIR pads the base name to eight columns and puts a space before the extension: PRD.EXE
        // is sought as PRD, six spaces and EXE. This needs names with a dot and at most eight
        // characters before it.
        EXPECT_NE(listing.find(base + std::string(9 - base.size(), ' ') + name.substr(name.find('.') + 1)),
                  std::string::npos)
            << name << " in\n" << listing;
    }
    EXPECT_NE(listing.find("DRVCFG   MEM"), std::string::npos) << listing;
}

// Diskette images in swap lists: the Program Disk and the Data Disk made
// on B:'s two blanks go into A: and B:, and DOSBox finds them there.
TEST_F(EmulatorRuns, ATwoFloppyInstallationFromImageListsGetsItsDiskettesLines)
{
    SKIP_WITHOUT_FAT_TOOLS();
    fat_image dist = make_diskette(pc.root / "dist.img", 1440, "POSTRIDER");
    std::map<std::string, std::string> files = put_distribution_on(dist);
    fat_image boot = make_diskette(pc.root / "boot.img", 1440, "BOOT");
    put_file(boot, "COMMAND.COM", "COMMAND.COM of the boot diskette" + crlf);
    put_file(boot, "CONFIG.SYS", "FILES=30" + crlf + "BUFFERS=30" + crlf);
    // The file name has a space, so it must be quoted in the configuration and again in the
    // printed line; blank2.img needs no quotes in either.
    fat_image blank1 = make_diskette(pc.root / "blank 1.img", 1440, "BLANK1");
    fat_image blank2 = make_diskette(pc.root / "blank2.img", 1440, "BLANK2");
    write_host_file(pc.root / "dosbox.conf", staging + "[autoexec]\n"
                                                       "IMGMOUNT A dist.img boot.img -t floppy -ro\n"
                                                       "IMGMOUNT B \"blank 1.img\" blank2.img -t floppy\n");
    // The answers name diskettes by their volume labels, not their files: BLANK1 is the label of
    // "blank 1.img". At each prompt they say which image of each list is to be in the drive.
    headless_result r = install({"--dosbox-conf", (pc.root / "dosbox.conf").string()},
                                "menu = B\n"
                                "insert-boot-disk = A:BOOT B:BLANK1\n"
                                "insert-postrider-disk = A:POSTRIDER B:BLANK1\n"
                                "insert-another-disk = A:POSTRIDER B:BLANK2\n");
    // A: is write-protected: the boot diskette's CONFIG.SYS already does.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(files_on(blank1)["PRD.EXE"], files["PRD.EXE"]);
    EXPECT_EQ(files_on(blank2)["COMPANY.DBF"], files["COMPANY.DBF"]);
    std::string section = start_section(r.out);
    // The program diskette was made in B: but is started from A:, so the lines put blank1 in A:
    // and blank2 in B:. The distribution and the boot diskette of the configuration's lists no
    // longer appear.
    EXPECT_EQ(section, "To start PRD in the emulator:\n"
                       "  In the [autoexec] section of dosbox.conf (in place of any lines it has for A: and B:):\n"
                       "    IMGMOUNT A \"" + blank1.file.string() + "\" -t floppy\n"
                       "    IMGMOUNT B " + blank2.file.string() + " -t floppy\n"
                       "    A:\n"
                       "    PRD\n");
    if (!have_dosbox())
        GTEST_SKIP() << "dosbox is not installed: the lines were not run in it";
    std::vector<std::string> lines = section_lines(r.out);
    // DIR B: takes the place of starting PRD, and a second DIR is added, so one DOSBox run writes
    // both listings. in_dosbox() returns the first; the other is read from its output folder
    // afterwards.
    lines.back() = "DIR B: > O:\\LIST.TXT";
    lines.push_back("DIR A: > O:\\PROGRAM.TXT");
    std::string data = in_dosbox(lines, "LIST.TXT");
    EXPECT_NE(data.find("COMPANY  DBF"), std::string::npos) << data;
    std::string program = read_host_file(pc.root / "dosbox-out" / "PROGRAM.TXT");
    EXPECT_NE(program.find("PRD      EXE"), std::string::npos) << program;
    // The data file must be missing here: finding it would mean that both drives show the same
    // diskette or that the two are exchanged.
    EXPECT_EQ(program.find("COMPANY  DBF"), std::string::npos) << program;
}

// A DOS_DRIVE_ variable wins over the configuration's line for its drive:
// standard error and the log say so, and so does the section, whose lines
// are the variable's.
TEST_F(EmulatorRuns, AVariableThatOverridesALineIsToldAndGivesTheLines)
{
    put_distribution(pc, 'A');
    fs::create_directories(pc.root / "C");
    fs::create_directories(pc.root / "mine");
    write_host_file(pc.root / "dosbox.conf", "[autoexec]\n"
                                             "MOUNT A A -t floppy\n"
                                             "MOUNT C C\n");
    std::string mine = (pc.root / "mine").string();
    headless_result r = install({"--dosbox-conf", (pc.root / "dosbox.conf").string()}, hard_drive_answers,
                                {{"DOS_DRIVE_C", mine}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(pc.root / "mine" / "PRD" / "PRD.EXE"));
    // The folder of the overridden line stays empty, which shows that the variable replaced it and
    // did not merely add a second target.
    EXPECT_TRUE(fs::is_empty(pc.root / "C"));
    // Standard error is compared whole, so this one notice must be all that the run writes there.
    EXPECT_EQ(r.err, "install: C: is DOS_DRIVE_C=" + mine + ", in place of line 3 of dosbox.conf\n");
    std::string log = read_host_file(pc.root / "install.log");
    EXPECT_NE(log.find("drive C: DOS_DRIVE_C=" + mine + " (in place of line 3 of dosbox.conf)\n"), std::string::npos)
        << log;
    std::string section = start_section(r.out);
    EXPECT_EQ(section, "To start PRD in the emulator:\n"
                       "  C: came from DOS_DRIVE_C in this run, not from line 3 of dosbox.conf.\n"
                       "  In the [autoexec] section of dosbox.conf (in place of any lines it has for C:):\n"
                       "    MOUNT C " + mine + "\n"
                       "    C:\n"
                       "    CD \\PRD\n"
                       "    PRD\n");
}

// A drive whose line the program cannot take is not set up, and the run
// that asks for it names the line.
TEST_F(EmulatorRuns, ADriveOfALineNotTakenNamesTheLine)
{
    put_distribution(pc, 'A');
    // These two bytes are no CD image, so the refusal can rest on the mount line alone and not on
    // what the file holds.
    write_host_file(pc.root / "cd.iso", "CD");
    write_host_file(pc.root / "dosbox.conf", "[autoexec]\n"
                                             "MOUNT A A\n"
                                             "IMGMOUNT C cd.iso -t iso\n");
    headless_result r = install({"--dosbox-conf", (pc.root / "dosbox.conf").string()}, hard_drive_answers);
    // Status 1 is for an installation that began and could not go on; a configuration refused at
    // the start gives 2, as the last test expects.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error in selecting drive."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("C: is not set up: line 3 of dosbox.conf mounts an ISO\n"), std::string::npos)
        << r.out;
    std::string log = read_host_file(pc.root / "install.log");
    EXPECT_NE(log.find("drive C: not set up: line 3 of dosbox.conf mounts an ISO\n"), std::string::npos) << log;
}

// 86Box: the floppy drive's image is the distribution, the first hard
// disk's the install drive; the section names the file to set.
TEST_F(EmulatorRuns, AHardDriveInstallationThrough86BoxNamesItsImage)
{
    SKIP_WITHOUT_FAT_TOOLS();
    // The machine's folder is not the folder the run starts in, which is pc.root. The bare image
    // names in 86box.cfg can therefore be found only if they are taken from where that file lies.
    fs::path machine = pc.root / "machine";
    fs::create_directories(machine);
    fat_image dist = make_diskette(machine / "dist.img", 1440, "POSTRIDER");
    std::map<std::string, std::string> files = put_distribution_on(dist);
    std::vector<fat_image> disk = make_partitioned_disk(machine / "hd.img", {{20, 0x06, ""}});
    write_host_file(machine / "86box.cfg", "[Floppy and CD-ROM drives]\n"
                                           "fdd_01_type = 35_2hd\n"
                                           "fdd_01_fn = dist.img\n"
                                           "\n"
                                           "[Hard disks]\n"
                                           "hdd_01_parameters = 63, 16, 43, 0, ide\n"
                                           "hdd_01_fn = hd.img\n");
    headless_result r = install({"--86box-cfg", (machine / "86box.cfg").string()}, hard_drive_answers);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(get_file(disk[0], "PRD/MANUAL.DOC"), files["MANUAL.DOC"]);
    std::string section = start_section(r.out);
    EXPECT_EQ(section, "To start PRD in the emulator:\n"
                       "  In 86box.cfg (86Box's Settings, Storage devices), these image names:\n"
                       "    [Hard disks] hdd_01_fn = hd.img\n"
                       "  Then, with DOS started from C:, type CD \\PRD and PRD.\n");
    std::string log = read_host_file(pc.root / "install.log");
    EXPECT_NE(log.find("drive C: hdd_01_fn (line 7 of 86box.cfg), " + disk[0].file.string() + "\n"),
              std::string::npos)
        << log;
}

// A configuration that cannot be read is refused before anything runs.
TEST_F(EmulatorRuns, AConfigurationThatCannotBeReadIsRefused)
{
    headless_result r = install({"--dosbox-conf", (pc.root / "none.conf").string()}, hard_drive_answers);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "install: " + (pc.root / "none.conf").string() + ": No such file or directory\n");
    // Neither of these files exists, yet the message expected is about the two options used
    // together, not about a file that cannot be opened.
    r = install({"--dosbox-conf", "a.conf", "--86box-cfg", "b.cfg"}, hard_drive_answers);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--dosbox-conf and --86box-cfg do not go together"), std::string::npos) << r.err;
}

}  // namespace
