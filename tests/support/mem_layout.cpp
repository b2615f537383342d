// drvcfg.mem laid out by hand from its file format.
#include "mem_layout.h"

std::string layout_record(const std::string& name, const std::string& value)
{
    std::string field = name + '\0';
    // "DOSDRV" and its NUL take 7 bytes, so four '0' characters fill the field to 11.
    field.resize(11, '0');
    // Counts the closing NUL: "A:" gives 3, stored as bytes 03 00.
    std::size_t length = value.size() + 1;
    // "\xC3" stays a literal of its own, as zeros written straight after it would be read as part
    // of the escape.
    return field + "\xC3" + "0000" + static_cast<char>(length & 0xFF) + static_cast<char>(length >> 8) +
           std::string(14, '0') + value + '\0';
}

std::string layout_file(const std::string& dosdrv, const std::string& recdrv, const std::string& wpdrv)
{
    return layout_record("DOSDRV", dosdrv) + layout_record("RECDRV", recdrv) + layout_record("BAKDRV", "A:") +
           layout_record("WPDRV", wpdrv);
}

std::string floppy_layout_file()
{
    return layout_file("A:", "B:", std::string(19, ' '));
}
