/*
 * Lower-cases, trims and splits text, and puts a command line back together as one line. The views
 * trim() and splitOn() return point into the caller's text, which must outlive them.
 */
#include "renderer/base/text.h"

#include <cctype>

namespace vantorelle {

std::string toLower(std::string_view text) {
    std::string out(text);
    // A byte above 127 may be a negative char, which tolower() does not take.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // A separator at the very end leaves an empty last part: for "a," start becomes 2, the text's
    // size, which substr() still accepts.
    while (true) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

std::string commandLineText(int argc, const char* const argv[]) {
    std::string text = "vantorelle";
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // An empty word has to be quoted or it would vanish, and a leading '#' would start a
        // comment in a shell; inside a word '#' is harmless.
        const bool plain = !word.empty() && word.front() != '#' &&
                           word.find_first_not_of(
                               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789_@%+=:,./-#") == std::string_view::npos;
        text += ' ';
        if (plain) {
            text += word;
            continue;
        }
        text += '\'';
        // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and opens
        // them again: it's becomes 'it'\''s'.
        for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += '\'';
    }
    return text;
}

}  // namespace vantorelle
