#include "message_text.h"

#include <stdio.h>

#include <algorithm>

namespace jobqueue_config {

namespace {

// The bytes of a text shown of a long one.
constexpr size_t kShown = 16;

bool is_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

void append_quoted(std::string &out, std::string_view text)
{
    out += '"';
    auto plain = [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c != '"' && c != '\\' && u >= 0x20 && u != 0x7F;
    };
    // Most texts need no escape: one append.
    if (std::all_of(text.begin(), text.end(), plain)) {
        out.append(text) += '"';
        return;
    }
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", u);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string quoted(std::string_view text)
{
    std::string result;
    append_quoted(result, text);
    return result;
}

std::string start_of(std::string_view text)
{
    if (text.size() <= kShown) return std::string(text);
    size_t to = kShown;
    while (to > 0 && is_continuation(text[to])) --to;
    return std::string(text.substr(0, to)) + "...";
}

std::string end_of(std::string_view text)
{
    if (text.size() <= kShown) return std::string(text);
    size_t from = text.size() - kShown;
    while (from < text.size() && is_continuation(text[from])) ++from;
    return "..." + std::string(text.substr(from));
}

}  // namespace jobqueue_config
