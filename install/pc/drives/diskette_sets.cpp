// Diskette sets: .m3u lists read as text, zip and 7z archives read with
// libarchive (the program reads no archive format itself).

#include "pc/drives/diskette_sets.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

#include "pc/pc_state.h"

namespace fs = std::filesystem;

namespace dos {

namespace {

// libarchive is loaded when an archive is first read, not linked in: with
// the libraries it needs (libxml2, ICU, the compressors) it cost every start
// of the program some 2 ms, for drives that are seldom archives.
struct archive_library {
    decltype(&archive_read_new) read_new = nullptr;
    decltype(&archive_read_support_format_zip) support_zip = nullptr;
    decltype(&archive_read_support_format_7zip) support_7zip = nullptr;
    decltype(&archive_read_open_filename) open_filename = nullptr;
    decltype(&archive_read_next_header) next_header = nullptr;
    decltype(&archive_read_data) read_data = nullptr;
    decltype(&archive_read_free) read_free = nullptr;
    decltype(&archive_error_string) error_string = nullptr;
    decltype(&archive_entry_pathname) entry_pathname = nullptr;
    decltype(&archive_entry_filetype) entry_filetype = nullptr;
    decltype(&archive_entry_size_is_set) entry_size_is_set = nullptr;
    decltype(&archive_entry_size) entry_size = nullptr;
    std::string problem;  // why it cannot be used; empty when it can
};

template <typename Function>
void look_up(void* handle, const char* name, Function& into, std::string& problem)
{
    into = reinterpret_cast<Function>(dlsym(handle, name));
    if (!into && problem.empty())
        problem = std::string(LIBARCHIVE_SONAME) + " has no " + name;
}

archive_library load_archive_library()
{
    archive_library lib;
    void* handle = dlopen(LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        lib.problem = why ? why : LIBARCHIVE_SONAME " cannot be loaded";
        return lib;
    }
    look_up(handle, "archive_read_new", lib.read_new, lib.problem);
    look_up(handle, "archive_read_support_format_zip", lib.support_zip, lib.problem);
    look_up(handle, "archive_read_support_format_7zip", lib.support_7zip, lib.problem);
    look_up(handle, "archive_read_open_filename", lib.open_filename, lib.problem);
    look_up(handle, "archive_read_next_header", lib.next_header, lib.problem);
    look_up(handle, "archive_read_data", lib.read_data, lib.problem);
    look_up(handle, "archive_read_free", lib.read_free, lib.problem);
    look_up(handle, "archive_error_string", lib.error_string, lib.problem);
    look_up(handle, "archive_entry_pathname", lib.entry_pathname, lib.problem);
    look_up(handle, "archive_entry_filetype", lib.entry_filetype, lib.problem);
    look_up(handle, "archive_entry_size_is_set", lib.entry_size_is_set, lib.problem);
    look_up(handle, "archive_entry_size", lib.entry_size, lib.problem);
    return lib;
}

// Loaded once, and kept for the rest of the run.
const archive_library& libarchive()
{
    static const archive_library lib = load_archive_library();
    return lib;
}

std::string error_of(archive* a)
{
    const char* e = libarchive().error_string(a);
    return e ? e : "unknown error";
}

// The sizes a diskette drive takes, 160 KB to 2.88 MB.
constexpr std::int64_t diskette_sizes[] = {163840, 184320, 327680, 368640, 737280, 1228800, 1474560, 2949120};
constexpr std::int64_t largest_diskette = 2949120;

bool is_diskette_size(std::int64_t size)
{
    return std::find(std::begin(diskette_sizes), std::end(diskette_sizes), size) != std::end(diskette_sizes);
}

std::string lower_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The run of digits from i, without its leading zeros; i moves past it.
std::string digit_run(const std::string& s, std::size_t& i)
{
    std::size_t from = i;
    while (i < s.size() && is_digit(s[i]))
        ++i;
    std::string run = s.substr(from, i - from);
    std::size_t first = run.find_first_not_of('0');
    return first == std::string::npos ? "" : run.substr(first);
}

// One member's bytes, when it is a diskette image; false (nothing read)
// when it is not.
bool read_member(archive* a, archive_entry* entry, std::string& bytes, std::string& problem)
{
    const archive_library& lib = libarchive();
    if (lib.entry_filetype(entry) != AE_IFREG)
        return false;
    if (lib.entry_size_is_set(entry) && !is_diskette_size(lib.entry_size(entry)))
        return false;
    bytes.clear();
    char block[64 * 1024];
    for (;;) {
        la_ssize_t n = lib.read_data(a, block, sizeof block);
        if (n < 0) {
            problem = std::string("its member ") + lib.entry_pathname(entry) + " cannot be read (" + error_of(a) + ")";
            return false;
        }
        if (n == 0)
            break;
        bytes.append(block, static_cast<std::size_t>(n));
        // A member of no stated size is given up as soon as it is too big.
        if (static_cast<std::int64_t>(bytes.size()) > largest_diskette)
            return false;
    }
    return is_diskette_size(static_cast<std::int64_t>(bytes.size()));
}

}  // namespace

std::vector<std::string> read_m3u(const std::string& list, std::string& why)
{
    std::ifstream in(list, std::ios::binary);
    if (!in) {
        why = "it cannot be read";
        return {};
    }
    fs::path folder = fs::path(list).parent_path();
    std::vector<std::string> images;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        first = false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::size_t end = line.find_last_not_of(" \t");
        fs::path image = line.substr(start, end - start + 1);
        images.push_back((image.is_absolute() ? image : folder / image).lexically_normal().string());
    }
    if (images.empty())
        why = "it lists no image";
    return images;
}

namespace {

// The images taken out of archives in this run, each in a memory file of
// its own, by the name the drive's list gives it (pc_state.h).
std::map<std::string, int>& archive_members = internal::the_pc.setup.archive_members;

// The diskettes of an archive: each image in a memory file, named after
// the archive and the member. The archive itself, when none could be read,
// so that the drive's problem names it.
std::vector<listed_diskette> archive_set(const std::string& archive, const std::string& given)
{
    archive_images read = read_archive_images(archive);
    std::vector<listed_diskette> set;
    for (const archive_image& image : read.images) {
        std::string name = archive + "#" + image.name;
        int fd = memfd_create(image.name.c_str(), MFD_CLOEXEC);
        if (fd < 0)
            continue;
        std::size_t done = 0;
        while (done < image.bytes.size()) {
            ssize_t n = ::write(fd, image.bytes.data() + done, image.bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        if (done < image.bytes.size()) {
            ::close(fd);
            continue;
        }
        if (auto old = archive_members.find(name); old != archive_members.end())
            ::close(old->second);
        archive_members[name] = fd;
        set.push_back({name, given + ": " + image.name});
    }
    if (set.empty())
        return {{archive, given}};
    return set;
}

}  // namespace

int archive_member(const std::string& name)
{
    auto at = archive_members.find(name);
    return at == archive_members.end() ? -1 : at->second;
}

std::vector<listed_diskette> diskette_set(const std::string& medium, const std::string& given)
{
    if (is_archive_name(medium))
        return archive_set(medium, given);
    if (!ends_with(lower_ascii(medium), ".m3u"))
        return {{medium, given}};
    std::string why;
    std::vector<std::string> images = read_m3u(medium, why);
    if (images.empty())
        return {{medium, given}};
    std::vector<listed_diskette> set;
    for (const std::string& image : images)
        set.push_back({image, given + ": " + fs::path(image).filename().string()});
    return set;
}

bool is_archive_name(const std::string& name)
{
    std::string lower = lower_ascii(name);
    return ends_with(lower, ".zip") || ends_with(lower, ".7z");
}

bool comes_before_in_a_set(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::string x = digit_run(a, i), y = digit_run(b, j);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            continue;
        }
        char x = lower_ascii(std::string(1, a[i]))[0], y = lower_ascii(std::string(1, b[j]))[0];
        if (x != y)
            return x < y;
        ++i, ++j;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;  // the same but for case or leading zeros: one order still
}

archive_images read_archive_images(const std::string& path)
{
    archive_images out;
    const archive_library& lib = libarchive();
    if (!lib.problem.empty()) {
        out.problem = "it cannot be read as a zip or 7z archive (" + lib.problem + ")";
        return out;
    }
    archive* a = lib.read_new();
    lib.support_zip(a);
    lib.support_7zip(a);
    if (lib.open_filename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        out.problem = "it cannot be read as a zip or 7z archive (" + error_of(a) + ")";
        lib.read_free(a);
        return out;
    }
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = lib.next_header(a, &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        std::string name = lib.entry_pathname(entry) ? lib.entry_pathname(entry) : "";
        std::string bytes;
        if (read_member(a, entry, bytes, out.problem))
            out.images.push_back({name, std::move(bytes)});
        else if (!out.problem.empty())
            break;
        else if (lib.entry_filetype(entry) != AE_IFDIR)
            out.skipped.push_back(name);
    }
    if (out.problem.empty() && status != ARCHIVE_EOF)
        out.problem = "it is damaged (" + error_of(a) + ")";
    lib.read_free(a);
    if (!out.problem.empty())
        out.images.clear();
    else if (out.images.empty())
        out.problem = "it holds no diskette image";
    std::stable_sort(out.images.begin(), out.images.end(), [](const archive_image& x, const archive_image& y) {
        return comes_before_in_a_set(x.name, y.name);
    });
    return out;
}

}  // namespace dos
