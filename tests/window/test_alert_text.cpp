// What an alert shows of its text: wrapped at 70 characters, cut to the lines
// the screen has room for, UTF-8 kept and other bytes "?".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debug.h"

namespace {

// Checks the text layout of alerts as a pure string function, with no window opened. The first
// test compares exact output for a table of small inputs; the second feeds long texts and checks
// only the bounds, using Split to get the lines and Columns to measure them in characters.
std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = s.find('\n', start)) != std::string::npos; start = at + 1) lines.push_back(s.substr(start, at - start));
    // The rest after the last break is always added, so text without a break gives one line and a
    // trailing break gives a final empty one.
    lines.push_back(s.substr(start));
    return lines;
}

// Characters, not bytes.
size_t Columns(const std::string& s) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: C3 A9 counts as one.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// In the blank case 14 times 5 characters make 70, but the blank at the break is dropped, leaving
// a first line of 69. The ellipsis counts towards the width: 70 y's become 67 and three dots.
TEST(AlertText, LaidOutAsShown) {
    struct Case {
        const char* what;
        std::string text;
        int maxLines;
        std::string shown;
        int columns = 70;
    } cases[] = {
        {"short", "Hello", 10, "Hello"},
        {"line breaks of every kind", "a\rb\r\nc\nd", 10, "a\nb\nc\nd"},
        {"at a blank", Repeat("abcd ", 14) + "efgh", 10, Repeat("abcd ", 13) + "abcd\nefgh"},
        {"a word longer than a line", std::string(150, 'x'), 10,
         std::string(70, 'x') + "\n" + std::string(70, 'x') + "\n" + std::string(10, 'x')},
        {"cut with an ellipsis", "1\r2\r3\r4\r5", 3, "1\n2\n3..."},
        {"a full last line makes room for it", std::string(70, 'y') + "\rz", 1, std::string(67, 'y') + "..."},
        {"UTF-8 counted by characters", Repeat("\xc3\xa9", 71), 10, Repeat("\xc3\xa9", 70) + "\n\xc3\xa9"},
        {"a narrow screen's columns", "one two three four five six seven eight", 10,
         "one two three four\nfive six seven eight", 20},
        {"never fewer than 20", std::string(25, 'z'), 10, std::string(20, 'z') + "\nzzzzz", 5},
        {"other bytes", "tab\tbel\ax\x7f\xff\xc3(\xe2\x82\xac \xc2\x85", 10, "tab?bel?x??" "?(\xe2\x82\xac ??"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(PlatformLayOutAlertText(k.text.c_str(), k.maxLines, k.columns), k.shown) << k.what;
}

// The texts of the issue: a 255-character note without a break and 200
// carriage returns, each within 70 columns and the lines given.
TEST(AlertText, LongTextsStayWithinTheirBounds) {
    // 51 times 5 is exactly 255 characters. The second text has 200 short lines, so it is the one
    // that must be cut.
    for (const std::string& text : {Repeat("word ", 51).substr(0, 255), Repeat("line\r", 200)}) {
        std::vector<std::string> lines = Split(PlatformLayOutAlertText(text.c_str(), 40));
        EXPECT_LE(lines.size(), 40u);
        for (const std::string& line : lines) EXPECT_LE(Columns(line), 70u) << line;
    }
    // The 40th line is short, so the dots are added without removing any of it.
    EXPECT_EQ(Split(PlatformLayOutAlertText(Repeat("line\r", 200).c_str(), 40)).back(), "line...");
}

}  // namespace
