// The terminal: whether a stream is one, its width and locale, colour, and
// text from servers and files made safe to show on it.
#ifndef APICLIENT_CLI_TERMINAL_H
#define APICLIENT_CLI_TERMINAL_H

#include <cstdio>
#include <string>
#include <string_view>

namespace cli {

bool stderr_is_terminal();
bool stdout_is_terminal();
// Columns of the terminal on standard error (80 when unknown).
int terminal_columns();
// Whether the locale says UTF-8 (block characters in drawings).
bool utf8_locale();

// --color: auto (colour on a terminal unless NO_COLOR is set), on, off.
enum class ColorMode { automatic, on, off };
void set_color_mode(ColorMode mode);
// Whether output to stream (stdout or stderr) is coloured.
bool color_enabled(std::FILE *stream);
// ANSI colour around text when standard error is coloured.
std::string paint(const std::string &text, const char *sgr);
// The same for standard output.
std::string paint_stdout(const std::string &text, const char *sgr);

// text with every control byte (C0 but tab, DEL, and the C1 range U+0080 to
// U+009F) and every byte that is not UTF-8 written as a visible escape
// (\e, \r, \n, \xHH, \u009b), so that it cannot move the cursor, change
// colours or retitle the window. multiline keeps line feeds, CR LF pairs and tabs (for a
// body); otherwise tabs stay too and the result is one line.
std::string escape_controls(std::string_view text, bool multiline = false);
// escape_controls() when stream is a terminal, else text unchanged (a file
// gets the bytes as they came).
std::string for_stream(std::string_view text, std::FILE *stream, bool multiline = false);
inline std::string for_stderr(std::string_view text) { return for_stream(text, stderr); }

}  // namespace cli

#endif
