// A sample distribution diskette for the scenario tests.
#include "distribution.h"

// Builds a fixed set of 34 files in memory and writes it to a test PC's drive. A data file's body
// follows from its place in the name table, so moving a name changes contents as well as order.
// put_distribution returns the map it wrote, which lets a test compare copies byte for byte.
const char* const sample_data_files[32] = {
    "COMPANY.DBF", "CUSTOMER.DBF", "LG.DBF",     "PERSON.DBF",  "TEST1.DBF",   "TEST2.DBF",  "VENDOR.DBF",
    "CNUMDEX.NDX", "CUSTDEX.NDX",  "CUSTZIP.NDX", "PERDEX.NDX", "PERZIP.NDX",  "PNUMDEX.NDX", "VENDEX.NDX",
    "VENDZIP.NDX", "VNUMDEX.NDX",  "COLOR.MEM",  "CUST.MEM",    "LABCFG.MEM",  "MONO.MEM",   "NUM.MEM",
    "PER.MEM",     "RET.MEM",      "VEND.MEM",   "COMP.LBL",    "COMP1.LBL",   "COMP2.LBL",  "COMP3.LBL",
    "LBL.LBL",     "LBL1.LBL",     "LBL2.LBL",   "LBL3.LBL",
};

std::map<std::string, std::string> distribution_files()
{
    std::map<std::string, std::string> files;
    // The length 6 is given because a plain C string would end at the first zero byte.
    files["PRD.EXE"] = std::string("MZ\x90\0\x03\0", 6) + std::string(3000, '\x1a');
    files["MANUAL.DOC"] = "PRD manual\r\nline two\r\n";
    int n = 0;
    for (const char* name : sample_data_files) {
        ++n;
        // LG.DBF, third in the table, gets its name, a line end and 3 * 97 = 291 bytes of value 3.
        std::string body = std::string(name) + "\r\n" + std::string(static_cast<std::size_t>(n * 97), static_cast<char>(n));
        // A copy that stops at a zero byte or a Ctrl-Z loses this tail and shows up.
        body += std::string("\0\r\n\x1a\xff", 5);
        files[name] = body;
    }
    return files;
}

std::map<std::string, std::string> put_distribution(test_pc& pc, char drive, const std::string& sub)
{
    std::map<std::string, std::string> files = distribution_files();
    std::string prefix = sub.empty() ? "" : sub + "/";
    for (const auto& [name, body] : files)
        pc.put(drive, prefix + name, body);
    return files;
}

const std::string hard_drive_answers = "menu = A\n"
                                       "install-drive = C\n"
                                       "boot-drive = C\n"
                                       "drives-correct = Y\n"
                                       "dos-directory = DOS\n"
                                       "wordperfect-directory =\n"
                                       "directories-correct = Y\n";
