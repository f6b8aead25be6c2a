// Turning raw server bytes into the printed "Received: " line.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "io/line_text.hpp"

namespace halvex::io {
namespace {

using namespace std::string_view_literals;

// ---------------------------------------------------------------------------
// append_lossy_utf8: the expected texts are what Python 3 gives for
// bytes.decode("utf-8", errors="replace").

struct BytesCase {
    // Raw bytes in and the text expected out. All three suites in this file share this row type.
    const char* label;
    std::string_view input;
    std::string_view expected;
};

void PrintTo(const BytesCase& row, std::ostream* os) { *os << row.label; }

// Names each instance after its row label, for every suite here.
std::string bytes_label(const testing::TestParamInfo<BytesCase>& info) { return info.param.label; }

class LossyUtf8 : public testing::TestWithParam<BytesCase> {};

// out starts empty, so it must equal the decoded text exactly.
TEST_P(LossyUtf8, DecodesLikePythonReplace) {
    std::string out;
    append_lossy_utf8(GetParam().input, out);
    EXPECT_EQ(out, GetParam().expected);
}

// Decoding appends, and text already in out stays in front of the new text.
TEST_P(LossyUtf8, AppendsAfterExistingText) {
    std::string out = "Received: ";
    append_lossy_utf8(GetParam().input, out);
    EXPECT_EQ(out, "Received: " + std::string(GetParam().expected));
}

// Valid rows, including an embedded NUL, expect the input unchanged. The other rows expect
// replacement text in place of the bad bytes, with the good bytes around them passed through. The
// Truncated rows show that a cut-short sequence gives one replacement, and that a valid sequence
// right after it still decodes.
const std::vector<BytesCase> lossy_rows = {
    {"Empty", ""sv, ""sv},
    {"Ascii", "plain ascii 123"sv, "plain ascii 123"sv},
    {"ValidTwoByte", "caf\xC3\xA9"sv, "caf\xC3\xA9"sv},
    {"ValidThreeByte", "\xE2\x82\xAC 5"sv, "\xE2\x82\xAC 5"sv},
    {"ValidFourByte",
     "a\xF0\x9F\x98\x80"
     "b"sv,
     "a\xF0\x9F\x98\x80"
     "b"sv},
    {"ValidBoundaries",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv,
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv},
    {"EmbeddedNul",
     "a\x00"
     "b"sv,
     "a\x00"
     "b"sv},
    {"LoneContinuation",
     "a\x80"
     "b"sv,
     "a\xEF\xBF\xBD"
     "b"sv},
    {"ContinuationRun", "\x80\xBF\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"OverlongC0", "\xC0\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"OverlongC1", "x\xC1\xBFy"sv, "x\xEF\xBF\xBD\xEF\xBF\xBDy"sv},
    {"OverlongE0", "\xE0\x80\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"OverlongE0Upper", "\xE0\x9F\xBF"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"OverlongF0", "\xF0\x80\x80\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"OverlongF0Upper", "\xF0\x8F\xBF\xBF"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"SurrogateLow", "\xED\xA0\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"SurrogateHigh", "\xED\xBF\xBFz"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"sv},
    {"AboveMaxF4", "\xF4\x90\x80\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"LeadF5", "\xF5\x80\x80\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"LeadsF5ToFF", "\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF"sv,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
     "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"TruncatedTwoMiddle",
     "\xC3"
     "A"sv,
     "\xEF\xBF\xBD"
     "A"sv},
    {"TruncatedThreeMiddle",
     "\xE2\x82"
     "A"sv,
     "\xEF\xBF\xBD"
     "A"sv},
    {"TruncatedThreeAfterLead",
     "\xE2"
     "A"sv,
     "\xEF\xBF\xBD"
     "A"sv},
    {"TruncatedFourMiddle",
     "\xF0\x9F\x98"
     "A"sv,
     "\xEF\xBF\xBD"
     "A"sv},
    {"TruncatedThenValid", "\xE2\x82\xE2\x82\xAC"sv, "\xEF\xBF\xBD\xE2\x82\xAC"sv},
    {"TruncatedTwoEnd", "ok\xC3"sv, "ok\xEF\xBF\xBD"sv},
    {"TruncatedThreeEnd", "ok\xE2\x82"sv, "ok\xEF\xBF\xBD"sv},
    {"TruncatedFourEnd", "ok\xF0\x9F\x98"sv, "ok\xEF\xBF\xBD"sv},
    {"LeadF4End", "\xF4"sv, "\xEF\xBF\xBD"sv},
    {"Mixed", "\xFF\xE2\x82\xAC\x80\xF0\x9F\x98\x80\xED\xA0"sv,
     "\xEF\xBF\xBD\xE2\x82\xAC\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD"sv},
};

INSTANTIATE_TEST_SUITE_P(Bytes, LossyUtf8, testing::ValuesIn(lossy_rows), bytes_label);

// ---------------------------------------------------------------------------
// trim_white_space: the Unicode White_Space characters, and nothing else.

class TrimWhiteSpace : public testing::TestWithParam<BytesCase> {};

// The input is copied into a std::string, so the pointer checks below compare against storage this
// test owns for the whole call.
TEST_P(TrimWhiteSpace, RemovesOnlyWhiteSpaceAtBothEnds) {
    const std::string input(GetParam().input);
    // trim_white_space returns a view that points into input, so it stays valid only while input
    // lives.
    std::string_view trimmed = trim_white_space(input);
    EXPECT_EQ(trimmed, GetParam().expected);
    // The result is a view into the text it was given.
    EXPECT_GE(trimmed.data(), input.data());
    EXPECT_LE(trimmed.data() + trimmed.size(), input.data() + input.size());
}

// Only White_Space characters are removed, and only at the ends. Rows whose names end in Stays
// hold characters that look blank, or that share bytes with a space, and must survive.
const std::vector<BytesCase> trim_rows = {
    {"Empty", ""sv, ""sv},
    {"NothingToTrim", "abc"sv, "abc"sv},
    {"AsciiWhiteSpace", " \t\n\v\f\rabc \t\n\v\f\r"sv, "abc"sv},
    {"InnerWhiteSpaceKept", "  a \t b  "sv, "a \t b"sv},
    {"OnlyWhiteSpace", " \t\xC2\xA0\xE3\x80\x80\r\n"sv, ""sv},
    {"NoBreakSpace", "\xC2\xA0x\xC2\xA0"sv, "x"sv},
    {"NextLine", "\xC2\x85x\xC2\x85"sv, "x"sv},
    {"IdeographicSpace", "\xE3\x80\x80x\xE3\x80\x80"sv, "x"sv},
    {"LineAndParagraphSeparators", "\xE2\x80\xA8x\xE2\x80\xA9"sv, "x"sv},
    {"OghamSpaceMark", "\xE1\x9A\x80x\xE1\x9A\x80"sv, "x"sv},
    {"EnQuadAndHairSpace", "\xE2\x80\x80x\xE2\x80\x8A"sv, "x"sv},
    {"NarrowNoBreakAndMathSpace", "\xE2\x80\xAFx\xE2\x81\x9F"sv, "x"sv},
    {"MixedRunsAtBothEnds", "\xE3\x80\x80 \xC2\xA0\tx y\xE2\x80\xA8\r\n\xC2\x85"sv, "x y"sv},
    {"ZeroWidthSpaceStays", "\xE2\x80\x8Bx\xE2\x80\x8B"sv, "\xE2\x80\x8Bx\xE2\x80\x8B"sv},
    {"ByteOrderMarkStays", "\xEF\xBB\xBFx\xEF\xBB\xBF"sv, "\xEF\xBB\xBFx\xEF\xBB\xBF"sv},
    {"MongolianVowelSeparatorStays", "\xE1\xA0\x8Ex\xE1\xA0\x8E"sv, "\xE1\xA0\x8Ex\xE1\xA0\x8E"sv},
    {"WordJoinerStays", "\xE2\x81\xA0x\xE2\x81\xA0"sv, "\xE2\x81\xA0x\xE2\x81\xA0"sv},
    {"InformationSeparatorsStay", "\x1Cx\x1F"sv, "\x1Cx\x1F"sv},
    {"NulStays", "\x00x\x00"sv, "\x00x\x00"sv},
    {"HyphenBesideSpacesStays", " \xE2\x80\x90 "sv, "\xE2\x80\x90"sv},
    {"IdeographicCommaStays", "\xE3\x80\x81"sv, "\xE3\x80\x81"sv},
    // Characters whose last byte equals a one-byte or two-byte space's code.
    {"AGraveStays", " \xC3\xA0 x \xC3\xA0 "sv, "\xC3\xA0 x \xC3\xA0"sv},
    {"ARingStays", "\xC3\x85x\xC3\x85"sv, "\xC3\x85x\xC3\x85"sv},
    {"FourByteCharactersStay", "\t\xF0\x9F\x98\x80 \xF0\x9F\x98\x80\n"sv, "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80"sv},
    {"ReplacementCharacterStays", " \xEF\xBF\xBD "sv, "\xEF\xBF\xBD"sv},
};

INSTANTIATE_TEST_SUITE_P(Texts, TrimWhiteSpace, testing::ValuesIn(trim_rows), bytes_label);

// ---------------------------------------------------------------------------
// format_received_line

class ReceivedLine : public testing::TestWithParam<BytesCase> {};

// The result is the prefix, the decoded and trimmed line, and one line feed. Decoding comes before
// trimming, so an invalid byte becomes replacement text that trimming keeps.
TEST_P(ReceivedLine, IsPrefixedTrimmedAndEndsInOneLineFeed) {
    std::string out;
    format_received_line(GetParam().input, out);
    EXPECT_EQ(out, GetParam().expected);
}

// Empty input, a bare line feed and spaces alone all give the prefix followed directly by the line
// feed. Input with no line ending still gets one.
const std::vector<BytesCase> received_rows = {
    {"CrLfLine", "OK\r\n"sv, "Received: OK\n"sv},
    {"SpacesOnly", "  \r\n"sv, "Received: \n"sv},
    {"LastLineWithoutLineFeed", "last"sv, "Received: last\n"sv},
    {"Empty", ""sv, "Received: \n"sv},
    {"LineFeedOnly", "\n"sv, "Received: \n"sv},
    {"InnerSpacesKept", "\t200 OK  Tag=3 \r\n"sv, "Received: 200 OK  Tag=3\n"sv},
    {"UnicodeWhiteSpaceTrimmed", "\xC2\xA0 hi \xE3\x80\x80\n"sv, "Received: hi\n"sv},
    {"InvalidByteReplaced", "\xFFOK\n"sv, "Received: \xEF\xBF\xBDOK\n"sv},
    {"TruncatedSequenceAtEnd", "abc\xE2\x82\r\n"sv, "Received: abc\xEF\xBF\xBD\n"sv},
    // A lone 0x85 byte is invalid, not U+0085, so it is replaced and kept.
    {"LoneNextLineByteIsNotWhiteSpace", "\t\x85\n"sv, "Received: \xEF\xBF\xBD\n"sv},
    {"ReplacementBetweenSpaces", " \x80 \n"sv, "Received: \xEF\xBF\xBD\n"sv},
    {"LongAsciiLine", "  NOTIFY CallState Id=0000000001 Ringing\r\n"sv,
     "Received: NOTIFY CallState Id=0000000001 Ringing\n"sv},
    {"LongLineEndingInTwoByteCharacter", "0123456789abcdef\xC3\xA9"sv, "Received: 0123456789abcdef\xC3\xA9\n"sv},
    {"LongLineStartingWithTwoByteCharacter", "\xC3\xA9" "0123456789abcdef"sv,
     "Received: \xC3\xA9" "0123456789abcdef\n"sv},
    {"LongLineWithInvalidByteInside", "01234567\x80" "89abcdef"sv, "Received: 01234567\xEF\xBF\xBD" "89abcdef\n"sv},
};

// The reader prints a plain ASCII line straight from where it was read:
// the same text as format_received_line, and no other line takes that road.
TEST_P(ReceivedLine, AsciiLinesGiveTheSameTextWithoutACopy) {
    // Whether the input is all ASCII is worked out here on its own. trimmed_ascii_line must accept
    // exactly those rows and refuse any row with a byte at 0x80 or above.
    std::string_view input = GetParam().input;
    bool ascii = std::all_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string_view text;
    ASSERT_EQ(trimmed_ascii_line(input, text), ascii);
    if (ascii) {
        // For accepted lines, received_prefix, then text, then one line feed must match what
        // format_received_line gives. So text is already trimmed of spaces and of the line ending.
        EXPECT_EQ(std::string(received_prefix) + std::string(text) + "\n", GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ReceivedLine, testing::ValuesIn(received_rows), bytes_label);

// Unlike append_lossy_utf8, format_received_line replaces what the buffer held. The second call
// leaves no trace of the longer first line.
TEST(ReceivedLineBuffer, ReusedBufferHoldsOnlyTheNewLine) {
    std::string out;
    format_received_line("a much longer first line\r\n", out);
    format_received_line("OK\n", out);
    EXPECT_EQ(out, "Received: OK\n");
}

}  // namespace
}  // namespace halvex::io
