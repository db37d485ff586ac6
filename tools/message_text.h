// How jobqueue-config shows a text in its messages and listings: in double
// quotes with its control characters escaped, and a long one shortened.
#ifndef JOBQUEUE_CONFIG_MESSAGE_TEXT_H
#define JOBQUEUE_CONFIG_MESSAGE_TEXT_H

#include <string>
#include <string_view>

namespace jobqueue_config {

// The text in double quotes, with '"' and '\' escaped by a backslash and
// control characters as \xNN, so a line of output stays one line.
void append_quoted(std::string &out, std::string_view text);
std::string quoted(std::string_view text);

// A long text's start, "..." after it; a short one whole. Never cuts a
// UTF-8 character.
std::string start_of(std::string_view text);
// A long text's end, "..." before it; a short one whole.
std::string end_of(std::string_view text);

}  // namespace jobqueue_config

#endif  // JOBQUEUE_CONFIG_MESSAGE_TEXT_H
