// A throw-away PC for tests.
#include "test_pc.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "pc/dos_services.h"

namespace fs = std::filesystem;

// Lays out a PC as folders below one temporary root and tells the code under test about them
// through DOS_DRIVE_ variables. Those belong to the whole process, so two objects alive at once
// would share them; the constructor clears A to J, which also drops what an earlier test or the
// shell had set. Fill the drives first, then call boot.
test_pc::test_pc()
{
    // mkdtemp writes the real name over the X's, so it needs a writable string.
    std::string templ = (fs::temp_directory_path() / "install-test-XXXXXX").string();
    // Without a folder of its own a test would share one with others.
    if (!mkdtemp(templ.data()))
        std::abort();
    root = fs::path(templ);
    for (char l = 'A'; l <= 'J'; ++l)
        unsetenv((std::string("DOS_DRIVE_") + l).c_str());
    unsetenv("COMSPEC");
}

test_pc::~test_pc()
{
    // Error codes instead of exceptions: one that left a destructor would end the test program.
    std::error_code ec;
    // Give back write permission first: tests make read-only folders.
    // Links are skipped: chmod would follow them out of the test folder.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (std::error_code link_ec; !it->is_symlink(link_ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, link_ec);
    // The loop visits only what lies below root, so root needs its own turn.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

// Sets the variable again on each call, so a call after set_medium puts the folder back in the
// medium's place. path and put come through here too; get and has do not.
fs::path test_pc::drive(char letter)
{
    fs::path p = root / std::string(1, letter);
    fs::create_directories(p);
    setenv((std::string("DOS_DRIVE_") + letter).c_str(), p.c_str(), 1);
    return p;
}

// Drive A:'s folder; the test's own folder when A: holds an image.
fs::path test_pc::default_start()
{
    const char* a = std::getenv("DOS_DRIVE_A");
    std::error_code ec;
    // An image file or a ':' list is not a directory, so root is used; with no variable set, A: is
    // created below.
    if (a && !fs::is_directory(a, ec))
        return root;
    return drive('A');
}

fs::path test_pc::path(char letter, const std::string& relative)
{
    return drive(letter) / relative;
}

void test_pc::put(char letter, const std::string& relative, const std::string& bytes)
{
    fs::path p = path(letter, relative);
    fs::create_directories(p.parent_path());
    write_host_file(p, bytes);
}

// Reads below root whatever the variable names. A missing file gives an empty string; has tells
// the two apart.
std::string test_pc::get(char letter, const std::string& relative) const
{
    return read_host_file(root / std::string(1, letter) / relative);
}

bool test_pc::has(char letter, const std::string& relative) const
{
    return fs::exists(root / std::string(1, letter) / relative);
}

void test_pc::set_medium(char letter, const std::string& medium)
{
    setenv((std::string("DOS_DRIVE_") + letter).c_str(), medium.c_str(), 1);
}

void test_pc::boot(const fs::path& start_dir)
{
    fs::path start = start_dir.empty() ? default_start() : start_dir;
    fs::current_path(start);
    dos::boot_pc();
}

std::vector<std::string> text_lines(const std::string& text)
{
    // "a\n\nb\n" gives "a", "" and "b": the last line end adds no empty line.
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string read_host_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_host_file(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> host_names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

std::set<std::string> installer_temporaries(const fs::path& folder)
{
    std::set<std::string> found;
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    for (const std::string& name : host_names(folder))
        if (name.rfind(".install-tmp.", 0) == 0)
            found.insert(name);
    return found;
}

void make_read_only(const fs::path& p)
{
    // Mode 0755 becomes 0555: a folder can still be listed and entered.
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}
