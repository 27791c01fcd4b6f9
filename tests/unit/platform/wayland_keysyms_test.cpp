// Text to key symbols for the Wayland remote keyboard.
#include "platform/linux/wayland/RemoteKeyboard.h"

#include <gtest/gtest.h>

namespace talvex::wayland {
namespace {

// Printable Latin-1 code points map to themselves, and other characters map to 0x1000000 plus the
// code point. Newline and tab map to the Return and Tab keysyms. Control characters, surrogates
// and values past U+10FFFF map to 0.
TEST(WaylandKeysyms, CodePointsMapToLatin1UnicodeOrFunctionKeysyms) {
    struct Case {
        char32_t codePoint;
        std::uint32_t keysym;
    };
    const Case cases[] = {
        {U'a', 0x61},         {U'~', 0x7e},          {U' ', 0x20},         {0xa0, 0xa0},  // no-break space
        {U'é', 0xe9},         {U'ÿ', 0xff},          {U'€', 0x10020ac},    {U'東', 0x1006771},
        {U'🎙', 0x101f399},   {U'\n', 0xff0d},       {U'\t', 0xff09},      {0x07, 0},     // bell: nothing
        {0x7f, 0},            {0x85, 0},             {0xd800, 0},          {0x110000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keysymForCodePoint(c.codePoint), c.keysym) << "U+" << std::hex << std::uint32_t(c.codePoint);
}

TEST(WaylandKeysyms, TextSkipsInvalidBytesAndCarriageReturns) {
    // A carriage return yields nothing, so CRLF types one Return; bytes that are not valid UTF-8
    // are dropped and the text around them is kept.
    EXPECT_EQ(keysymsForText("a\r\nb"), (std::vector<std::uint32_t>{'a', 0xff0d, 'b'}));
    EXPECT_EQ(keysymsForText("x\xff\xfey"), (std::vector<std::uint32_t>{'x', 'y'}));
    EXPECT_EQ(keysymsForText("Ω"), (std::vector<std::uint32_t>{0x10003a9}));
    EXPECT_TRUE(keysymsForText("").empty());
}

}  // namespace
}  // namespace talvex::wayland
