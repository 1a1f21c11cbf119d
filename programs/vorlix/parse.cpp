// Numbers and names as parse.hpp reads them.
#include "parse.hpp"

#include <cctype>

namespace cli {

// Works on ASCII letters alone, whatever the locale: bytes outside A to Z, those of UTF-8 letters
// included, pass through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Result<uint64_t> parse_number(std::string_view text, uint64_t max_value) {
    auto refuse = [&](const std::string &why) {
        std::string m = "'";
        // Quotes at most 40 characters of the input, so that a long one cannot swamp the message.
        m.append(text.substr(0, 40));
        m += "' ";
        m += why;
        return Result<uint64_t>::fail(m);
    };
    std::string_view digits = text;
    unsigned base = 10;
    // More than two characters are required, so a bare "0x" stays decimal and is refused at its
    // 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) return refuse("is not a number");
    // A sign in front of digits is a number out of range, not a word.
    if (digits.size() > 1 && digits[0] == '-' && std::isdigit(static_cast<unsigned char>(digits[1])))
        return refuse("is negative (the least is 0)");
    uint64_t value = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return refuse("is not a number");
        // Tested before the multiplication, so value never exceeds max_value or wraps; d >
        // max_value comes first because max_value - d is unsigned. With a maximum of 255, 25 then
        // 5 passes (250 / 10 = 25), while 25 then 6 is refused (249 / 10 = 24).
        if (d > max_value || value > (max_value - d) / base)
            return refuse("is larger than " + std::to_string(max_value));
        value = value * base + d;
    }
    return value;
}

}  // namespace cli
