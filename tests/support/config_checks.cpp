// Checks of the CONFIG.SYS rewrite that need no knowledge of the text.
#include "config_checks.h"

#include <vector>

#include "installer/config_reader.h"
#include "installer/config_rewrite.h"

namespace {

// The text's lines up to the first Ctrl-Z, each with its line end.
std::vector<std::string_view> lines_read(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t end = std::min(text.find('\x1a'), text.size());
    for (std::size_t at = 0; at < end;) {
        std::size_t e = at;
        while (e < end && text[e] != '\n' && text[e] != '\r')
            ++e;
        if (e < end)
            e += text[e] == '\r' && e + 1 < end && text[e + 1] == '\n' ? 2 : 1;
        lines.push_back(text.substr(at, e - at));
        at = e;
    }
    return lines;
}

// A line that could be a setting: it names FILES or BUFFERS somewhere.
bool may_be_setting(std::string_view line)
{
    std::string key;
    for (char c : line)
        if (c != ' ')
            key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return key.find("FILES") != std::string::npos || key.find("BUFFERS") != std::string::npos;
}

}  // namespace

std::string check_correction(std::string_view text)
{
    std::string fixed = installer::corrected_config(text);
    if (installer::config_sufficient(text) && fixed != text)
        return "a sufficient text was changed";
    if (!installer::config_sufficient(fixed))
        return "the corrected text is not sufficient";
    if (installer::corrected_config(fixed) != fixed)
        return "correcting the corrected text changed it again";
    std::size_t z = text.find('\x1a');
    if (z != std::string_view::npos && !std::string_view(fixed).ends_with(text.substr(z)))
        return "what follows the Ctrl-Z was not kept";
    // Every line that cannot be a setting is there, whole and in order.
    std::size_t at = 0;
    for (std::string_view line : lines_read(text)) {
        if (may_be_setting(line))
            continue;
        std::size_t found = fixed.find(line, at);
        if (found == std::string::npos)
            return "a kept line is missing or out of order: \"" + std::string(line) + "\"";
        at = found + line.size();
    }
    return {};
}
