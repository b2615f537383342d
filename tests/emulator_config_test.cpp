// The drives of an emulator's configuration: DOSBox [autoexec] lines of
// each shape and the drive each gives (or why none), the member of the
// DOSBox family, an 86box.cfg's floppy and hard-disk images, and the PC
// booted from them, a DOS_DRIVE_ variable winning for its drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fat_image.h"
#include "pc/dos_services.h"
#include "pc/drives/emulator_config.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own PC root and a new tree of folders and images, and hands configurations to
// the parsers as text. The drives a test installs go through a free function and outlive the
// fixture, so they are taken back in TearDown.
class EmulatorConfig : public testing::Test {
protected:
    // Declared before the paths because members are initialised in order of declaration, and all
    // three paths are built from pc.root.
    test_pc pc;
    fs::path start = pc.root / "start", conf_dir = pc.root / "conf", home = pc.root / "home";

    void SetUp() override
    {
        // The three bases hold different folders: other is only under conf, dhome only under home,
        // the rest only under start. A path resolved against the wrong base therefore fails to
        // exist instead of passing by chance.
        for (const fs::path& p : {start / "cdrive" / "IMAGES", start / "sp ace", start / "dist", home / "dhome",
                                  conf_dir / "other", start / "cdfolder"})
            fs::create_directories(p);
        // 1474560 bytes are 2880 sectors of 512, a 1.44 MB diskette. The size matters: the case
        // that gives no -t expects a diskette drive from it. IMAGES and DISK1.IMG are in capitals
        // so that a lower-case DOS path has to be matched to them.
        for (const fs::path& p : {start / "d1.img", start / "d2.img", start / "cdrive" / "IMAGES" / "DISK1.IMG"})
            write_host_file(p, std::string(1474560, '\0'));
        // resize_file needs an existing file, so an empty one is made first and then extended to
        // 10 MiB, without building a string of that size.
        write_host_file(start / "hd.img", "");
        fs::resize_file(start / "hd.img", 10 * 1024 * 1024);
        // Two bytes are no ISO file system, so the cases that refuse this file as an ISO rest on
        // its name or on the -t option.
        write_host_file(start / "cd.iso", "CD");
    }

    // An empty set of sources clears what a test installed, also when an ASSERT ended that test
    // early. Without it the next test to boot a PC would start with this one's drives.
    void TearDown() override { dos::set_drive_sources({}); }

    // Nothing is written at the path of dosbox.conf: the parser gets the text itself, and the path
    // supplies the folder for -pr and the name used in messages. The last argument gives the
    // folder for relative names, then the one for ~.
    dos::emulator_config dosbox(const std::string& text)
    {
        return dos::parse_dosbox_config(text, (conf_dir / "dosbox.conf").string(),
                                        {start.string(), home.string()});
    }

    // "{root}" in a text stands for the test's folder.
    std::string rooted(std::string text) const
    {
        // The 6 is the length of "{root}". Each search begins again at the start of the text, so
        // the loop ends only because the root's own path does not contain the placeholder.
        for (std::size_t at; (at = text.find("{root}")) != std::string::npos;)
            text.replace(at, 6, pc.root.string());
        return text;
    }
};

// Rows fill the fields by position and leave out the trailing ones that keep their defaults. A new
// field belongs at the end, or the values of existing rows shift.
struct autoexec_case {
    const char* what;
    std::vector<std::string> lines;  // of [autoexec], the first on line 3
    char drive;
    std::vector<std::string> media;  // relative to the test's folder; none: refused
    // Compared only for a row with media; in a refused row they are just placeholders on the way
    // to the refusal.
    bool folder = false, diskette = false, read_only = false;
    // Left empty it is still compared, so a row that expects a drive also expects no refusal.
    std::string refusal = {};
    int line = 0;  // the line the drive comes from; 0: the last
};

// Rows with media come first, refused ones after. Two pairs of lines mark a difference to keep: an
// IMGMOUNT of a missing image leaves D: free for the next line, while a CD-ROM image, though
// refused, keeps D: and the later MOUNT does not get it.
const autoexec_case autoexec_cases[] = {
    {"a folder, relative to the starting directory", {"MOUNT C cdrive"}, 'C', {"start/cdrive"}, true},
    {"lower case, a drive with its colon", {"mount c: cdrive"}, 'C', {"start/cdrive"}, true},
    {"a quoted folder with a blank", {"MOUNT D \"sp ace\""}, 'D', {"start/sp ace"}, true},
    {"an absolute folder", {"MOUNT E {root}/start/dist"}, 'E', {"start/dist"}, true},
    {"~ is the home folder", {"MOUNT F ~/dhome"}, 'F', {"home/dhome"}, true},
    {"-pr takes it from the configuration's folder", {"MOUNT G other -pr"}, 'G', {"conf/other"}, true},
    {"-t floppy makes a diskette drive", {"MOUNT A dist -t floppy"}, 'A', {"start/dist"}, true, true},
    {"-ro write-protects it", {"MOUNT B dist -t floppy -ro"}, 'B', {"start/dist"}, true, true, true},
    {"@ and a redirection are the shell's", {"@mount h cdrive > nul"}, 'H', {"start/cdrive"}, true},
    {"a swap list of diskette images, in order", {"IMGMOUNT A d2.img d1.img -t floppy"}, 'A',
     {"start/d2.img", "start/d1.img"}, false, true},
    {"a diskette image without -t is a diskette by its size", {"imgmount b \"d1.img\" -ro"}, 'B',
     {"start/d1.img"}, false, true, true},
    {"a hard-disk image with -fs and -size", {"IMGMOUNT C hd.img -t hdd -fs fat -size 512,63,16,21"}, 'C',
     {"start/hd.img"}},
    {"an image on a folder drive mounted before, named as DOS names it",
     {"MOUNT C cdrive", "IMGMOUNT A c:\\images\\disk1.img -t floppy"}, 'A', {"start/cdrive/IMAGES/DISK1.IMG"},
     false, true},
    {"an unmounted drive is mounted again", {"MOUNT C cdrive", "MOUNT -u C", "MOUNT C dist"}, 'C',
     {"start/dist"}, true},
    {"a failed mount leaves the letter to a later line", {"IMGMOUNT D nothere.img", "MOUNT D dist"}, 'D',
     {"start/dist"}, true},
    {"a second line for a mounted drive changes nothing, even a wrong one", {"MOUNT D dist", "MOUNT D dist -zz"}, 'D',
     {"start/dist"}, true, false, false, "", 3},
    {"an ISO", {"IMGMOUNT C cd.iso -t iso"}, 'C', {}, false, false, false, "line 3 of dosbox.conf mounts an ISO"},
    {"an ISO by its name", {"imgmount d cd.iso"}, 'D', {}, false, false, false,
     "line 3 of dosbox.conf mounts an ISO"},
    {"a CD-ROM drive of a folder", {"MOUNT E cdfolder -t cdrom"}, 'E', {}, false, false, false,
     "line 3 of dosbox.conf mounts a CD-ROM drive"},
    {"a CD-ROM keeps its letter from a later line", {"IMGMOUNT D cd.iso -t cdrom", "MOUNT D dist"}, 'D', {},
     false, false, false, "line 3 of dosbox.conf mounts an ISO"},
    {"an image that is not there", {"IMGMOUNT F nothere.img -t floppy"}, 'F', {}, false, false, false,
     "line 3 of dosbox.conf names nothere.img, which does not exist ({root}/start/nothere.img)"},
    {"a folder that is not there, after ~", {"MOUNT F ~/gone"}, 'F', {}, false, false, false,
     "line 3 of dosbox.conf names ~/gone, which does not exist ({root}/home/gone)"},
    {"MOUNT of an image file", {"MOUNT G d1.img"}, 'G', {}, false, false, false,
     "line 3 of dosbox.conf mounts {root}/start/d1.img, a file: MOUNT takes a folder, IMGMOUNT an image"},
    {"IMGMOUNT of a folder", {"IMGMOUNT G dist"}, 'G', {}, false, false, false,
     "line 3 of dosbox.conf names {root}/start/dist, a folder: IMGMOUNT takes image files"},
    {"an option the program does not know", {"MOUNT H cdrive -zz"}, 'H', {}, false, false, false,
     "line 3 of dosbox.conf has the option -zz, which this program does not know"},
    {"a path through a variable", {"MOUNT I %GAMES%\\x"}, 'I', {}, false, false, false,
     "line 3 of dosbox.conf names its path through a variable (%GAMES%\\x)"},
    {"a MOUNT without a folder", {"MOUNT J"}, 'J', {}, false, false, false, "line 3 of dosbox.conf names no folder"},
};

// Only parsing is tested here, no PC is booted. Each row gets a configuration of its own, so a
// drive mounted by one row cannot affect the next.
TEST_F(EmulatorConfig, AutoexecLinesGiveTheirDrives)
{
    for (const autoexec_case& c : autoexec_cases) {
        // Adds the row's description to a failure message, which would otherwise show just the
        // shared line of the loop.
        SCOPED_TRACE(c.what);
        std::string text = "# a configuration\n[autoexec]\n";
        for (const std::string& l : c.lines)
            text += rooted(l) + "\n";
        dos::emulator_config config = dosbox(text);
        // A refused drive is found as well, with its refusal filled in, so null is wrong for every
        // row. The ASSERT keeps the lines below from reading through null, and it ends the whole
        // test, leaving later rows unchecked.
        const dos::configured_drive* d = config.drive(dos::drive_number(c.drive));
        ASSERT_NE(d, nullptr);
        std::vector<std::string> media;
        for (const std::string& m : c.media)
            media.push_back((pc.root / m).string());
        // Compares whole strings in order, so a swap list must keep the order of its line: d2.img
        // before d1.img.
        EXPECT_EQ(d->media, media);
        // The expected text goes through rooted() because some refusals quote the full host path.
        EXPECT_EQ(d->refusal, rooted(c.refusal));
        if (!c.media.empty()) {
            EXPECT_EQ(d->folder, c.folder);
            EXPECT_EQ(d->diskette_drive, c.diskette);
            EXPECT_EQ(d->write_protected, c.read_only);
            // By default the drive comes from the row's last line: three commands give 2 + 3 = 5.
            // The row with a repeated MOUNT D sets 3, since its default would be 4, the line that
            // changes nothing.
            std::size_t line = c.line ? static_cast<std::size_t>(c.line) : 2 + c.lines.size();
            EXPECT_EQ(d->where, "line " + std::to_string(line) + " of dosbox.conf");
        }
    }
}

// Lines of other commands and of other sections, comments, a BIOS drive
// number and a letter past J: give no drive; a second mount of a drive is
// refused as DOSBox refuses it, and said.
TEST_F(EmulatorConfig, OtherLinesGiveNoDriveAndASecondMountIsTold)
{
    dos::emulator_config config = dosbox("[sdl]\n"
                                         "mount d dist\n"
                                         "[autoexec]\n"
                                         "# mount e dist\n"
                                         "echo mount f dist\n"
                                         "C:\n"
                                         "CD \\GAMES\n"
                                         "imgmount 2 hd.img -fs none -size 512,63,16,21\n"
                                         "mount k dist\n"
                                         "mount c cdrive\n"
                                         "mount c dist\n"
                                         "[serial]\n"
                                         "mount g dist\n");
    // An ASSERT, because drives[0] is read next and must exist.
    ASSERT_EQ(config.drives.size(), 1u);
    // Drives are numbered from A: as 0, so 2 is C:.
    EXPECT_EQ(config.drives[0].drive, 2);
    EXPECT_EQ(config.drives[0].media, std::vector<std::string>{(start / "cdrive").string()});
    // The whole list is compared, so it also shows that the comment, the echo, the C: and CD lines
    // and the mounts in other sections leave no note. Notes come in the order of the lines.
    EXPECT_EQ(config.notes, (std::vector<std::string>{
                                "line 8 of dosbox.conf attaches an image to BIOS drive 2, which is no drive letter",
                                "line 9 of dosbox.conf mounts K:, and this PC has A: to J:",
                                "line 11 of dosbox.conf mounts C: again, which DOSBox refuses: it keeps line 10's"}));
}

TEST_F(EmulatorConfig, TheFirstLineSaysWhichDOSBoxWroteIt)
{
    // Staging is listed under both spellings of its name, and a file without the header line
    // counts as plain DOSBox.
    struct {
        const char* first_line;
        dos::dosbox_flavour flavour;
    } cases[] = {
        {"# This is the configuration file for DOSBox 0.74-3. (Please use the latest version of DOSBox)",
         dos::dosbox_flavour::dosbox},
        {"# This is the configuration file for DOSBox Staging (0.82.0).", dos::dosbox_flavour::staging},
        {"# This is the configuration file for dosbox-staging (0.76.0).", dos::dosbox_flavour::staging},
        {"# This is the configuration file for DOSBox-X 2024.03.01. (Please use the latest version of DOSBox-X)",
         dos::dosbox_flavour::x},
        {"[sdl]", dos::dosbox_flavour::dosbox},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dosbox(std::string(c.first_line) + "\n[autoexec]\n").flavour, c.flavour) << c.first_line;
}

// What only one member of the family does: DOSBox Staging mounts an image
// with MOUNT; DOSBox-X marks an image read-only with ':' and can start in
// its configuration's folder.
TEST_F(EmulatorConfig, EachDOSBoxReadsItsOwnLines)
{
    // The same command, MOUNT of d1.img, is refused in the table above, where the first line names
    // no member of the family. Here the header makes the difference, and the image's size makes A:
    // a diskette drive without -t.
    dos::emulator_config staging = dosbox("# This is the configuration file for DOSBox Staging (0.82.0).\n"
                                          "[autoexec]\nmount a d1.img\n");
    ASSERT_NE(staging.drive(0), nullptr);
    EXPECT_EQ(staging.drive(0)->media, std::vector<std::string>{(start / "d1.img").string()});
    EXPECT_TRUE(staging.drive(0)->diskette_drive);

    // d3.img exists only in the configuration's folder, so it is found only if the working
    // directory option replaces the starting directory.
    write_host_file(conf_dir / "d3.img", std::string(1474560, '\0'));
    dos::emulator_config x = dosbox("# This is the configuration file for DOSBox-X 2024.03.01.\n"
                                    "[dosbox]\nworking directory option = config\n"
                                    "[autoexec]\nimgmount a :d3.img -t floppy\n");
    ASSERT_NE(x.drive(0), nullptr);
    // The ':' is a mark and no part of the name: it must be gone from the path and show up as
    // write protection instead.
    EXPECT_EQ(x.drive(0)->media, std::vector<std::string>{(conf_dir / "d3.img").string()});
    EXPECT_TRUE(x.drive(0)->write_protected);
}

// The PC takes the configuration's drives; a variable wins for its drive,
// and a drive the configuration refused is not set up, saying why.
TEST_F(EmulatorConfig, ThePCBootsFromTheConfigurationAndAVariableWins)
{
    dos::emulator_config config = dosbox("[autoexec]\n"
                                         "MOUNT A dist -t floppy\n"
                                         "MOUNT C cdrive -ro\n"
                                         "MOUNT D cdrive\n"
                                         "IMGMOUNT E cd.iso -t iso\n");
    // The sources and the variable are both set before boot, so that the PC finds them when it
    // starts.
    dos::set_drive_sources(dos::drive_sources_of(config));
    fs::create_directories(pc.root / "elsewhere");
    setenv("DOS_DRIVE_D", (pc.root / "elsewhere").c_str(), 1);
    pc.boot(start);
    EXPECT_EQ(dos::diskette_in(0), (start / "dist").string());
    // Despite its name, diskette_in gives the host path behind C: and D: as well.
    EXPECT_EQ(dos::diskette_in(2), (start / "cdrive").string());
    EXPECT_EQ(dos::diskette_in(3), (pc.root / "elsewhere").string());
    // A refusal from the parser arrives here with the drive's letter put before it.
    EXPECT_EQ(dos::drive_problem(4), "E: is not set up: line 5 of dosbox.conf mounts an ISO");
    // F: is in neither source, and the message names both places where it could have been set.
    EXPECT_EQ(dos::drive_problem(5), "F: is not set up: DOS_DRIVE_F is not in the environment, and dosbox.conf "
                                     "mounts no F:");
    // -ro: the drive takes no change, though its folder would.
    EXPECT_NE(dos::make_directory("C:\\NEW"), 0);
    // Tells a refusal by write protection from another failure, such as a folder that could not be
    // made on the host.
    EXPECT_EQ(dos::last_error(), dos::dos_error::write_protected);
    EXPECT_FALSE(fs::exists(start / "cdrive" / "NEW"));
    // The control for C: above: the same call succeeds on a folder drive without -ro.
    EXPECT_EQ(dos::make_directory("D:\\NEW"), 0);
    // A medium that is gone is named by its line.
    fs::remove_all(start / "dist");
    // The folder was there at boot and is removed afterwards, so this answer must come from a look
    // at the host now, not from one kept since boot.
    EXPECT_EQ(dos::drive_problem(0), "A: is dist (line 2 of dosbox.conf), which does not exist");
}

// A drive the configuration does not name keeps A: the starting directory.
TEST_F(EmulatorConfig, WithoutALineAIsTheStartingDirectory)
{
    // The configuration names C: alone, so having a configuration at all must not take away the
    // default for A:.
    dos::set_drive_sources(dos::drive_sources_of(dosbox("[autoexec]\nMOUNT C cdrive\n")));
    pc.boot(start);
    EXPECT_EQ(dos::diskette_in(0), start.string());
}

// 86Box: the first two floppy drives are A: and B:, the first two hard
// disks with an image C: and D:, names relative to the machine's folder;
// write protection from wp:// and the flags; other formats refused by name.
TEST_F(EmulatorConfig, An86BoxMachineGivesItsFloppyAndHardDiskImages)
{
    SKIP_WITHOUT_FAT_TOOLS();
    fs::path machine = pc.root / "vm";
    fs::create_directories(machine / "disks");
    make_diskette(machine / "dist.img", 1440);
    // Lies beside the machine's folder, not in it, so that the configuration has to reach it
    // through "..".
    make_diskette(pc.root / "blank.img", 1440);
    make_partitioned_disk(machine / "disks" / "hd.img", {{8, 0x06, ""}});
    // A fixed VHD: the raw disk and a footer of type 2.
    make_partitioned_disk(machine / "second.vhd", {{8, 0x06, ""}});
    // The type is a four-byte big-endian number ending at offset 63, so setting that byte to 2 in
    // a zeroed footer gives the value 2.
    std::string footer(512, '\0');
    footer.replace(0, 8, "conectix");
    footer[63] = 2;
    // The footer goes after the disk's data, so the partition table stays at the start of the
    // file, where a raw image has it.
    write_host_file(machine / "second.vhd", read_host_file(machine / "second.vhd") + footer);
    // hdd_02 has an image but sits on the bus "none", so it takes no letter and hdd_03 becomes D:.
    // The fourth parameter is the write protection: 0 for hdd_01, 1 for hdd_03.
    std::string cfg = "[General]\n"
                      "vid_renderer = qt_software\n"
                      "\n"
                      "[Floppy and CD-ROM drives]\n"
                      "fdd_01_type = 35_2hd\n"
                      "fdd_01_fn = dist.img\n"
                      "fdd_02_type = 35_2hd\n"
                      "fdd_02_fn = wp://../blank.img\n"
                      "\n"
                      "[Hard disks]\n"
                      "hdd_01_parameters = 63, 16, 17, 0, ide\n"
                      "hdd_01_fn = disks/hd.img\n"
                      "hdd_01_ide_channel = 0:0\n"
                      "hdd_02_parameters = 63, 16, 17, 0, none\n"
                      "hdd_02_fn = disks/hd.img\n"
                      "hdd_03_parameters = 63, 16, 17, 1, ide\n"
                      "hdd_03_fn = " + (machine / "second.vhd").string() + "\n";
    dos::emulator_config config = dos::parse_86box_config(cfg, (machine / "86box.cfg").string());
    // Four drives from five images: hdd_02 must not appear.
    ASSERT_EQ(config.drives.size(), 4u);
    const dos::configured_drive *a = config.drive(0), *b = config.drive(1), *c = config.drive(2), *d = config.drive(3);
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a->media, std::vector<std::string>{(machine / "dist.img").string()});
    EXPECT_FALSE(a->write_protected);
    EXPECT_EQ(b->media, std::vector<std::string>{(pc.root / "blank.img").string()});
    EXPECT_TRUE(b->write_protected);
    EXPECT_EQ(c->media, std::vector<std::string>{(machine / "disks" / "hd.img").string()});
    EXPECT_EQ(c->key, "hdd_01_fn");
    EXPECT_EQ(c->where, "hdd_01_fn (line 12 of 86box.cfg)");
    EXPECT_EQ(d->media, std::vector<std::string>{(machine / "second.vhd").string()});
    EXPECT_EQ(d->key, "hdd_03_fn");
    EXPECT_TRUE(d->write_protected);

    // The PC takes the images, the fixed VHD's partition as any hard disk's.
    dos::set_drive_sources(dos::drive_sources_of(config));
    pc.boot(pc.root);
    // An empty string means that the drive has no problem.
    EXPECT_EQ(dos::drive_problem(2), "");
    EXPECT_EQ(dos::drive_problem(3), "");
    // Both hard disks were made by the same call, so C: taking the change and D: refusing it comes
    // down to the flag.
    EXPECT_EQ(dos::make_directory("C:\\PRD"), 0);
    EXPECT_NE(dos::make_directory("D:\\PRD"), 0);  // hdd_03's write protection
    EXPECT_EQ(dos::last_error(), dos::dos_error::write_protected);
}

TEST_F(EmulatorConfig, An86BoxImageOfAnotherFormatIsRefusedByName)
{
    fs::path machine = pc.root / "vm";
    fs::create_directories(machine);
    write_host_file(machine / "disk.86f", "86BF");
    write_host_file(machine / "disk.hdi", "HDI");
    // The footer is the second 512 bytes, so its type byte is at 512 + 63 = 575, and 3 there means
    // dynamic. The name ends in .vhd like the accepted disk's, so the footer has to decide.
    std::string dynamic(1024, '\0');
    dynamic.replace(512, 8, "conectix");
    dynamic[512 + 63] = 3;
    write_host_file(machine / "dynamic.vhd", dynamic);
    dos::emulator_config config = dos::parse_86box_config("[Floppy and CD-ROM drives]\n"
                                                          "fdd_01_fn = disk.86f\n"
                                                          "fdd_02_fn = ioctl://dev/fd0\n"
                                                          "[Hard disks]\n"
                                                          "hdd_01_parameters = 63, 16, 17, 0, ide\n"
                                                          "hdd_01_fn = dynamic.vhd\n"
                                                          "hdd_02_parameters = 63, 16, 17, 0, ide\n"
                                                          "hdd_02_fn = disk.hdi\n",
                                                          (machine / "86box.cfg").string());
    // Refused images still take their letters: each gives a drive that carries a refusal, not a
    // missing entry.
    ASSERT_EQ(config.drives.size(), 4u);
    // The floppy message offers raw images alone, while the hard-disk ones below add fixed VHDs.
    EXPECT_EQ(config.drive(0)->refusal, "fdd_01_fn (line 2 of 86box.cfg) names disk.86f, an 86F image, and only "
                                        "raw images (.img) are taken");
    EXPECT_EQ(config.drive(1)->refusal, "fdd_02_fn (line 3 of 86box.cfg) names ioctl://dev/fd0, a drive of the host");
    EXPECT_EQ(config.drive(2)->refusal, "hdd_01_fn (line 6 of 86box.cfg) names dynamic.vhd, a dynamic VHD, and "
                                        "only raw images (.img) and fixed VHDs are taken");
    EXPECT_EQ(config.drive(3)->refusal, "hdd_02_fn (line 8 of 86box.cfg) names disk.hdi, an HDI image, and only "
                                        "raw images (.img) and fixed VHDs are taken");
    // A refused drive must list no media, so that a caller looking only at media does not take the
    // image.
    for (const dos::configured_drive& d : config.drives)
        EXPECT_TRUE(d.media.empty());
}

}  // namespace
