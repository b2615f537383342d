// The CONFIG.SYS text put right for every boot choice, streamed to a sink,
// and the change as the hunks of a unified diff for the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "installer/config_reader.h"

namespace installer {

// Takes the new text in pieces; false when a piece could not be written.
using text_sink = std::function<bool(std::string_view)>;

// The text put right: every FILES or BUFFERS line that is too low for a
// choice that falls short is replaced in its place, and FILES=20 or
// BUFFERS=15 is added before the first block for a choice that gets none.
// Every other byte stays as it was. diff, when given, gets the change as
// the hunks of a unified diff. False when the sink failed.
bool write_corrected(const config_reading& reading, const text_sink& out, std::string* diff = nullptr);
// The size of the text write_corrected would write, found without making it.
std::uint64_t corrected_size(const config_reading& reading);
bool write_corrected_config(std::string_view text, const text_sink& out);
std::string corrected_config(std::string_view text);

}  // namespace installer
