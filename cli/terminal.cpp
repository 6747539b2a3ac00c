// Terminal detection, colour, and escaping of control bytes for display.
#include "terminal.h"

#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/core.h>

#include "utf8.h"

namespace cli {

namespace {
ColorMode g_color_mode = ColorMode::automatic;

bool is_terminal(std::FILE *stream) { return ::isatty(::fileno(stream)) == 1; }
}  // namespace

bool stderr_is_terminal() { return is_terminal(stderr); }
bool stdout_is_terminal() { return is_terminal(stdout); }

int terminal_columns() {
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

bool utf8_locale() {
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(name);
        if (value && value[0]) {
            std::string v(value);
            return v.find("UTF-8") != std::string::npos || v.find("utf8") != std::string::npos ||
                   v.find("utf-8") != std::string::npos;
        }
    }
    return false;
}

void set_color_mode(ColorMode mode) { g_color_mode = mode; }

bool color_enabled(std::FILE *stream) {
    switch (g_color_mode) {
    case ColorMode::on: return true;
    case ColorMode::off: return false;
    case ColorMode::automatic: break;
    }
    const char *no_color = std::getenv("NO_COLOR");
    return is_terminal(stream) && !(no_color && no_color[0]);
}

std::string paint(const std::string &text, const char *sgr) {
    if (!color_enabled(stderr)) return text;
    return fmt::format("\033[{}m{}\033[0m", sgr, text);
}

std::string paint_stdout(const std::string &text, const char *sgr) {
    if (!color_enabled(stdout)) return text;
    return fmt::format("\033[{}m{}\033[0m", sgr, text);
}

std::string escape_controls(std::string_view text, bool multiline) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\t' || (multiline && (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')))) {
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x80) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case 0x1b: out += "\\e"; break;
            default: out += fmt::format("\\x{:02x}", c);
            }
            ++i;
        } else if (size_t len = util::utf8_sequence_length(text, i)) {
            // C1 controls (U+0080..U+009F) are C2 80..C2 9F in UTF-8.
            if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0)
                out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            else
                out.append(text.substr(i, len));
            i += len;
        } else {
            out += fmt::format("\\x{:02x}", c);
            ++i;
        }
    }
    return out;
}

std::string for_stream(std::string_view text, std::FILE *stream, bool multiline) {
    if (!is_terminal(stream)) return std::string(text);
    return escape_controls(text, multiline);
}

}  // namespace cli
