#include "pc/video.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "pc/speaker.h"
#include "support/test_machine.h"

namespace {

using pc::video::Adapter;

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
        SCOPED_TRACE(c.mode * 100 + c.rows_with_8x8_font);
        EXPECT_EQ(pc::video::mode(), c.mode);
        EXPECT_EQ(int10(0x0F00).al(), c.mode);
        EXPECT_EQ(pc::video::segment(), c.segment);
        EXPECT_EQ(pc::video::text_memory(), pc::memory() + c.segment * 16);
        EXPECT_EQ(pc::video::rows(), 25);
        // The EGA/VGA test: function 12h, BL 10h changes CX only on an EGA or VGA.
        EXPECT_EQ(int10(0x1200, 0x0010, 0xFFFF).cx != 0xFFFF, c.ega_answers);
        int10(0x1112);
        EXPECT_EQ(pc::video::rows(), c.rows_with_8x8_font);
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
    int10(0x0100, 0, 0x2000);
    EXPECT_FALSE(pc::video::cursor_visible());
    EXPECT_EQ(pc::video::cursor_column(), 5);
    EXPECT_EQ(pc::video::cursor_row(), 12);
}

TEST(VideoTest, TeletypeWrapsScrollsAndRingsTheBell) {
    boot(Adapter::vga);
    pc::video::write_cell(0, 0, 'T', 0x07);
    pc::video::set_cursor(78, 24);
    for (char c : std::string("ab\acd"))
        int10(static_cast<std::uint16_t>(0x0E00 | static_cast<std::uint8_t>(c)));
    EXPECT_EQ(kvl::test::screen_row(24).substr(78), "ab") << "the bottom row moved up";
    EXPECT_EQ(kvl::test::screen_row(25).substr(0, 3), "cd ");
    EXPECT_EQ(kvl::test::char_at(1, 1), ' ') << "the top row scrolled away";
    EXPECT_EQ(pc::video::cursor_column(), 2);
    EXPECT_EQ(pc::video::cursor_row(), 24);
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
    int10(0x0701, 0x4E00, 0x000A, 0x020A);  // down 1, rows 0-2, column 10
    EXPECT_EQ(kvl::test::char_at(11, 1), ' ');
    EXPECT_EQ(kvl::test::attribute_at(11, 1), 0x4E);
    EXPECT_EQ(kvl::test::char_at(11, 2), 'A');
    EXPECT_EQ(kvl::test::char_at(11, 3), 'B');
    EXPECT_EQ(kvl::test::char_at(11, 4), 'D');
}

}  // namespace
