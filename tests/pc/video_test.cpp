/*
 * Tests the emulated video BIOS by calling INT 10h as a program would and then looking at the
 * screen, the cursor and the BIOS data area. Each test boots a machine with a chosen adapter
 * first, so no screen contents carry over. Cells are written through pc::video with columns and
 * rows from 0, but read back through the test helpers, which count from 1: write_cell(3, 4) is
 * char_at(4, 5). The last test compares whole screens with a simple model of scrolling worked out
 * cell by cell.
 */
#include "pc/video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pc/machine.h"
#include "pc/speaker.h"
#include "support/test_machine.h"

namespace {

using pc::video::Adapter;

// Issues INT 10h and returns the registers as the handler left them. The function number is the
// high byte of ax, so 0x0F00 is function 0Fh.
pc::Registers int10(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                    std::uint16_t dx = 0) {
    pc::Registers r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    pc::interrupt(0x10, r);
    return r;
}

void boot(Adapter adapter) {
    kvl::test::MachineOptions options;
    options.adapter = adapter;
    kvl::test::boot_machine(options);
}

TEST(VideoTest, AdaptersGiveTheirModesMemoryAndLineModes) {
    struct Case {
        Adapter adapter;
        int mode;
        std::uint16_t segment;
        bool ega_answers;
        int rows_with_8x8_font;
    };
    const Case cases[] = {
        {Adapter::vga, 3, 0xB800, true, 50},
        {Adapter::ega, 3, 0xB800, true, 43},
        {Adapter::cga, 3, 0xB800, false, 25},
        {Adapter::mono, 7, 0xB000, false, 25},
    };
    for (const Case& c : cases) {
        boot(c.adapter);
        // Makes a distinct label for each adapter, since three of them share mode 3: VGA is 350,
        // EGA 343, CGA 325 and mono 725.
        SCOPED_TRACE(c.mode * 100 + c.rows_with_8x8_font);
        EXPECT_EQ(pc::video::mode(), c.mode);
        EXPECT_EQ(int10(0x0F00).al(), c.mode);
        EXPECT_EQ(pc::video::segment(), c.segment);
        // A real-mode segment counts 16-byte units, so B800h starts at linear address B8000h.
        EXPECT_EQ(pc::video::text_memory(), pc::memory() + c.segment * 16);
        EXPECT_EQ(pc::video::rows(), 25);
        // The EGA/VGA test: function 12h, BL 10h changes CX only on an EGA or VGA.
        EXPECT_EQ(int10(0x1200, 0x0010, 0xFFFF).cx != 0xFFFF, c.ega_answers);
        // Loads the 8x8 font: 400 scan lines give 50 rows on a VGA and 350 give 43 on an EGA. The
        // CGA and mono cases must stay at 25.
        int10(0x1112);
        EXPECT_EQ(pc::video::rows(), c.rows_with_8x8_font);
        // The BIOS data area holds the last row's number rather than the count, 49 for 50 rows,
        // hence the + 1.
        EXPECT_EQ(pc::peek8(pc::bda::kSegment, pc::bda::kVideoRows) + 1, c.rows_with_8x8_font);
        int10(static_cast<std::uint16_t>(c.mode));
        EXPECT_EQ(pc::video::rows(), 25) << "a mode set gives 25 lines again";
    }
}

TEST(VideoTest, ModeSetClearsUnlessAskedToKeepMemory) {
    boot(Adapter::vga);
    pc::video::write_cell(3, 4, 'Q', 0x1E);
    pc::video::set_cursor(10, 10);
    int10(0x0083);  // mode 3, keep memory
    EXPECT_EQ(kvl::test::char_at(4, 5), 'Q');
    // The cursor goes home even when bit 7 of the mode number keeps the screen contents.
    EXPECT_EQ(pc::video::cursor_row(), 0);
    int10(0x0003);
    EXPECT_EQ(kvl::test::char_at(4, 5), ' ');
    EXPECT_EQ(kvl::test::attribute_at(4, 5), 0x07);
}

TEST(VideoTest, CursorShapeAndPosition) {
    boot(Adapter::vga);
    int10(0x0200, 0, 0, 0x0C05);  // row 12, column 5
    int10(0x0100, 0, 0x0007);     // block
    pc::Registers r = int10(0x0300);
    EXPECT_EQ(r.dx, 0x0C05);
    EXPECT_EQ(r.cx, 0x0007);
    EXPECT_TRUE(pc::video::cursor_visible());
    // Bit 5 of CH hides the cursor. The position set earlier must survive both shape changes.
    int10(0x0100, 0, 0x2000);
    EXPECT_FALSE(pc::video::cursor_visible());
    EXPECT_EQ(pc::video::cursor_column(), 5);
    EXPECT_EQ(pc::video::cursor_row(), 12);
}

TEST(VideoTest, TeletypeWrapsScrollsAndRingsTheBell) {
    boot(Adapter::vga);
    pc::video::write_cell(0, 0, 'T', 0x07);
    pc::video::set_cursor(78, 24);
    // From column 78 of the last row, 'a' and 'b' fill the line, the bell takes no cell, and 'c'
    // and 'd' land in columns 0 and 1 of the fresh bottom row.
    for (char c : std::string("ab\acd"))
        int10(static_cast<std::uint16_t>(0x0E00 | static_cast<std::uint8_t>(c)));
    EXPECT_EQ(kvl::test::screen_row(24).substr(78), "ab") << "the bottom row moved up";
    EXPECT_EQ(kvl::test::screen_row(25).substr(0, 3), "cd ");
    EXPECT_EQ(kvl::test::char_at(1, 1), ' ') << "the top row scrolled away";
    EXPECT_EQ(pc::video::cursor_column(), 2);
    EXPECT_EQ(pc::video::cursor_row(), 24);
    // An ASSERT, because front() and back() need an entry. The log must open with a tone and close
    // with 0 Hz, the speaker turned off.
    ASSERT_FALSE(pc::speaker::log().empty());
    EXPECT_GT(pc::speaker::log().front().hz, 0u);
    EXPECT_EQ(pc::speaker::log().back().hz, 0u);
}

TEST(VideoTest, ScrollWindowsUpAndDownFillingWithTheAttribute) {
    boot(Adapter::vga);
    for (int y = 0; y < 25; ++y)
        pc::video::write_cell(10, y, static_cast<std::uint8_t>('A' + y), 0x07);
    int10(0x0602, 0x1F00, 0x050A, 0x0814);  // up 2, rows 5-8, columns 10-20, attribute 1F
    EXPECT_EQ(kvl::test::char_at(11, 6), 'H');
    EXPECT_EQ(kvl::test::char_at(11, 7), 'I');
    EXPECT_EQ(kvl::test::char_at(11, 8), ' ');
    EXPECT_EQ(kvl::test::attribute_at(11, 9), 0x1F);
    EXPECT_EQ(kvl::test::char_at(11, 10), 'J') << "below the window nothing moved";
    // Rows 0 to 2 hold A, B and C: the result is a blank, A and B, while C falls out of the window
    // and D in row 3 stays.
    int10(0x0701, 0x4E00, 0x000A, 0x020A);  // down 1, rows 0-2, column 10
    EXPECT_EQ(kvl::test::char_at(11, 1), ' ');
    EXPECT_EQ(kvl::test::attribute_at(11, 1), 0x4E);
    EXPECT_EQ(kvl::test::char_at(11, 2), 'A');
    EXPECT_EQ(kvl::test::char_at(11, 3), 'B');
    EXPECT_EQ(kvl::test::char_at(11, 4), 'D');
}

// Scrolls of whole rows and of part of them, by every kind of line count,
// against a cell-by-cell reading of what INT 10h functions 06h and 07h do.
TEST(VideoTest, ScrollsMoveAndBlankAsTheBiosDoes) {
    struct Case {
        const char* name;
        bool down;
        int lines, top, left, bottom, right;
    };
    const Case cases[] = {
        {"whole screen up 1", false, 1, 0, 0, 24, 79},
        {"whole screen down 1", true, 1, 0, 0, 24, 79},
        {"whole rows up 3", false, 3, 2, 0, 20, 79},
        {"whole rows down 3", true, 3, 2, 0, 20, 79},
        {"part of rows up 2", false, 2, 4, 10, 12, 30},
        {"part of rows down 2", true, 2, 4, 10, 12, 30},
        {"up all but one", false, 8, 4, 0, 12, 79},
        {"down all but one", true, 8, 4, 5, 12, 79},
        {"0 lines clears", false, 0, 3, 0, 9, 79},
        {"0 lines clears down", true, 0, 3, 7, 9, 40},
        {"more lines than rows clear", false, 30, 3, 0, 9, 79},
        {"bottom and right past the screen", false, 1, 20, 70, 200, 200},
        {"down past the screen", true, 2, 20, 0, 200, 79},
        {"one row", false, 1, 7, 0, 7, 79},
        {"top below bottom: nothing", false, 1, 9, 0, 3, 79},
        {"left right of right: nothing", true, 1, 0, 50, 24, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot(Adapter::vga);
        std::uint8_t before[25][80][2];
        for (int y = 0; y < 25; ++y) {
            for (int x = 0; x < 80; ++x) {
                // Gives each cell a unique pair: 80 columns fit into the cycle of 90 characters,
                // and the attribute is the row number. The characters run from '!' to 'z', so none
                // is mistaken for the blank, and the fill 0x5A is above any row number.
                before[y][x][0] = static_cast<std::uint8_t>('!' + (y * 80 + x) % 90);
                before[y][x][1] = static_cast<std::uint8_t>(y);
                pc::video::write_cell(x, y, before[y][x][0], before[y][x][1]);
            }
        }
        const std::uint8_t fill = 0x5A;
        // AL carries the line count, BH the fill attribute, CX the top left corner and DX the
        // bottom right one, with the row in the high byte of each corner.
        int10(static_cast<std::uint16_t>((c.down ? 0x0700 : 0x0600) | c.lines),
              static_cast<std::uint16_t>(fill << 8),
              static_cast<std::uint16_t>(c.top << 8 | c.left),
              static_cast<std::uint16_t>(std::min(c.bottom, 255) << 8 | std::min(c.right, 255)));

        const int bottom = std::min(c.bottom, 24), right = std::min(c.right, 79);
        // Zero or negative when top is below bottom (3 - 9 + 1 = -5). That does no harm, because
        // no cell then counts as inside.
        const int height = bottom - c.top + 1;
        // A count of 0 or beyond the height becomes the full height, which puts every source row
        // outside the window. For rows 3 to 9 the height is 7, so row 3 would draw from row 10 and
        // is blanked.
        const int lines = (c.lines == 0 || c.lines > height) ? height : c.lines;
        for (int y = 0; y < 25; ++y) {
            for (int x = 0; x < 80; ++x) {
                const bool inside = y >= c.top && y <= bottom && x >= c.left && x <= right;
                const int from = c.down ? y - lines : y + lines;
                // Also guards the array: before[from] is read only for a row inside the window.
                // Down 2 in rows 4 to 12 fills row 6 from row 4, but row 5 would need row 3 and is
                // blanked.
                const bool moved = from >= c.top && from <= bottom;
                std::uint8_t ch = before[y][x][0], attr = before[y][x][1];
                if (inside && moved) {
                    ch = before[from][x][0];
                    attr = before[from][x][1];
                } else if (inside) {
                    ch = ' ';
                    attr = fill;
                }
                // Stops at the first wrong cell, as one bad scroll could otherwise report up to
                // 2000 of them.
                ASSERT_EQ(kvl::test::char_at(x + 1, y + 1), ch) << "column " << x << " row " << y;
                ASSERT_EQ(kvl::test::attribute_at(x + 1, y + 1), attr)
                    << "column " << x << " row " << y;
            }
        }
    }
}

}  // namespace
