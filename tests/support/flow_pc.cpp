// The flows' PCs for the check and undo tests, and their states.
#include "flow_pc.h"

#include <sys/stat.h>

#include "distribution.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// Prepares the drives, environment and scripted answers for one of three installer flows, and
// takes snapshots to compare around a run. make_flow_pc builds the same flow on plain folders or
// on FAT images: 'A' is the hard drive, 'B' the two-floppy set, and any other letter the data
// diskette. exact_state notices every touch of the host's files, while dos_state compares what the
// drives hold and leaves times out. account_lines takes the list of changes out of the program's
// output.
const std::string crlf = "\r\n";
// These strings are built at start-up in the order they stand here, so crlf has to come before
// those that use it.
const std::string c_config = "FILES=30" + crlf + "BUFFERS=10" + crlf;
const std::string boot_config = "FILES=10" + crlf + "BUFFERS=20" + crlf;
const std::string older_backup = "FILES=5" + crlf;
const std::string command_com = "COMMAND.COM of the boot diskette" + crlf;

// Follows the disk changes in order: the first blank stays in B: while A: goes from the boot disk
// to the distribution, then the second blank takes its place. Disks are named by folder on folder
// drives; on images by volume label, or by file name for the unlabelled blanks.
std::string two_floppy_answers(const std::string& dist, const std::string& boot, const std::string& blank1,
                               const std::string& blank2)
{
    return "menu = B\n"
           "insert-boot-disk = A:" + boot + " B:" + blank1 + "\n"
           "insert-postrider-disk = A:" + dist + " B:" + blank1 + "\n"
           "insert-another-disk = A:" + dist + " B:" + blank2 + "\n";
}

std::string data_disk_answers(const std::string& dist, const std::string& blank)
{
    return "menu = C\ninsert-formatted-disk = A:" + dist + " B:" + blank + "\n";
}

void put_folder_files(const fs::path& folder, const std::map<std::string, std::string>& files)
{
    // Comes first so that the folder exists before a file is written into it.
    fs::create_directories(folder);
    for (const auto& [name, body] : files)
        write_host_file(folder / name, body);
}

flow_pc on_folders(const fs::path& drives, char flow)
{
    flow_pc pc;
    pc.drives = drives;
    // These are just paths: a folder is created only in the branch of the flow that uses it.
    fs::path dist = drives / "DIST", boot = drives / "BOOT", blank1 = drives / "BLANK1", blank2 = drives / "BLANK2",
             c = drives / "C";
    put_folder_files(dist, distribution_files());
    pc.options.start_dir = dist.string();
    if (flow == 'A') {
        put_folder_files(c, {{"CONFIG.SYS", c_config}, {"CONFIG.OLD", older_backup}});
        pc.options.env = {{"DOS_DRIVE_A", dist.string()}, {"DOS_DRIVE_C", c.string()}};
        pc.answers = hard_drive_answers;
    } else if (flow == 'B') {
        put_folder_files(boot, {{"COMMAND.COM", command_com}, {"CONFIG.SYS", boot_config}});
        fs::create_directories(blank1);
        fs::create_directories(blank2);
        // A colon separates the disks that can go into one drive; the answers pick among them by
        // name.
        pc.options.env = {{"DOS_DRIVE_A", dist.string() + ":" + boot.string()},
                          {"DOS_DRIVE_B", blank1.string() + ":" + blank2.string()}};
        pc.answers = two_floppy_answers("DIST", "BOOT", "BLANK1", "BLANK2");
    } else {
        fs::create_directories(blank1);
        pc.options.env = {{"DOS_DRIVE_A", dist.string()}, {"DOS_DRIVE_B", blank1.string()}};
        pc.answers = data_disk_answers("DIST", "BLANK1");
    }
    return pc;
}

flow_pc on_images(const fs::path& drives, char flow)
{
    flow_pc pc;
    pc.drives = drives;
    fs::create_directories(drives);
    fat_image dist = make_diskette(drives / "dist.img", 1440, "POSTRIDER");
    put_distribution_on(dist);
    pc.images.push_back(dist);
    pc.options.start_dir = drives.string();
    if (flow == 'A') {
        // The returned image carries the partition's 1 MiB offset, so the files put on it land
        // inside the partition.
        fat_image c = make_partitioned_disk(drives / "hd.img", {{8, 0x06, "HARDDISK"}})[0];
        put_file(c, "CONFIG.SYS", c_config);
        put_file(c, "CONFIG.OLD", older_backup);
        pc.images.push_back(c);
        // Drive C gets the whole disk file without an offset, unlike the diskettes, so the
        // partition has to be found through the partition table.
        pc.options.env = {{"DOS_DRIVE_A", dist.medium()}, {"DOS_DRIVE_C", (drives / "hd.img").string()}};
        pc.answers = hard_drive_answers;
        return pc;
    }
    fat_image blank1 = make_diskette(drives / "blank1.img", 720);
    pc.images.push_back(blank1);
    if (flow == 'B') {
        fat_image boot = make_diskette(drives / "boot.img", 360, "BOOTDISK");
        put_file(boot, "COMMAND.COM", command_com);
        put_file(boot, "CONFIG.SYS", boot_config);
        fat_image blank2 = make_diskette(drives / "blank2.img", 720);
        pc.images.push_back(boot);
        pc.images.push_back(blank2);
        pc.options.env = {{"DOS_DRIVE_A", dist.medium() + ":" + boot.medium()},
                          {"DOS_DRIVE_B", blank1.medium() + ":" + blank2.medium()}};
        pc.answers = two_floppy_answers("POSTRIDER", "BOOTDISK", "blank1.img", "blank2.img");
    } else {
        pc.options.env = {{"DOS_DRIVE_A", dist.medium()}, {"DOS_DRIVE_B", blank1.medium()}};
        pc.answers = data_disk_answers("POSTRIDER", "blank1.img");
    }
    return pc;
}

}  // namespace

flow_pc make_flow_pc(const fs::path& root, char flow, bool images)
{
    return images ? on_images(root / "drives", flow) : on_folders(root / "drives", flow);
}

// Rewriting a file with the same bytes still shows, through its modification time in nanoseconds.
// Subfolders are recorded as well, so a file made and deleted inside one shows in that folder's
// time. The top folder itself has no entry.
std::map<std::string, std::string> exact_state(const fs::path& folder)
{
    std::map<std::string, std::string> state;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        // lstat describes a symbolic link itself and not what it points to.
        lstat(e.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_size);
        if (S_ISREG(st.st_mode))
            what += " " + read_host_file(e.path());
        state[e.path().lexically_relative(folder).string()] = what;
    }
    return state;
}

// An empty image list means folder drives, compared by mode and contents. Image drives are
// compared by the files listed on each volume, so two images with different raw bytes can still be
// equal here.
std::map<std::string, std::string> dos_state(const flow_pc& pc)
{
    std::map<std::string, std::string> state;
    if (pc.images.empty()) {
        for (const auto& e : fs::recursive_directory_iterator(pc.drives)) {
            struct stat st {};
            lstat(e.path().c_str(), &st);
            state[e.path().lexically_relative(pc.drives).string()] =
                std::to_string(st.st_mode) + (S_ISREG(st.st_mode) ? " " + read_host_file(e.path()) : "");
        }
        return state;
    }
    // The medium in front of the path keeps files of the same name on two diskettes apart.
    for (const fat_image& image : pc.images)
        for (const auto& [path, bytes] : files_on(image))
            state[image.medium() + " " + path] = bytes;
    // Host files count by name alone: a file left beside the images shows, changed image bytes do
    // not.
    for (const auto& e : fs::directory_iterator(pc.drives))
        state["host " + e.path().filename().string()] = "there";
    return state;
}

// Without one of the two headings the result is empty. Lines before the heading are passed over.
std::vector<std::string> account_lines(const std::string& out)
{
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : text_lines(out)) {
        if (line == "What the installer changed:" || line == "What the installer would change:") {
            in = true;
            continue;
        }
        // The list ends at the first line not indented by two spaces, which includes a blank one.
        if (in && !line.starts_with("  "))
            break;
        if (in)
            lines.push_back(line);
    }
    return lines;
}
