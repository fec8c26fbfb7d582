#include "pc/crt.h"

#include <gtest/gtest.h>

#include "pc/video.h"
#include "support/test_machine.h"

namespace {

using kvl::test::attribute_at;
using kvl::test::screen_row;

TEST(Crt, WritesWrapAndScrollInsideTheWindow) {
    kvl::test::boot_machine();
    pc::crt::window(1, 3, 80, 25);
    pc::crt::set_attribute(0x1E);
    pc::crt::write(std::string(80, 'a'));
    EXPECT_EQ(pc::crt::where_x(), 1);
    EXPECT_EQ(pc::crt::where_y(), 2);
    EXPECT_EQ(screen_row(3), std::string(80, 'a'));
    EXPECT_EQ(attribute_at(80, 3), 0x1E);
    for (int i = 0; i < 30; ++i) pc::crt::write_line("line");
    // Rows 1 and 2 are outside the window and never scroll.
    EXPECT_EQ(screen_row(1), std::string(80, ' '));
    EXPECT_EQ(pc::crt::where_y(), 23);
    EXPECT_EQ(screen_row(24).substr(0, 4), "line");
}

TEST(Crt, GoToOutsideTheWindowIsIgnored) {
    kvl::test::boot_machine();
    pc::crt::window(1, 3, 80, 25);
    pc::crt::go_to(5, 4);
    pc::crt::go_to(5, 24);
    pc::crt::go_to(81, 1);
    pc::crt::go_to(0, 1);
    EXPECT_EQ(pc::crt::where_x(), 5);
    EXPECT_EQ(pc::crt::where_y(), 4);
}

// Direct writes take a shorter way for most characters; the BIOS way is the
// reference, from the cursor anywhere: in the window, at its right edge, and
// outside it (the status bar rows below, columns beside it).
TEST(Crt, BiosWritesGiveTheSameScreenAsDirectWrites) {
    struct Start {
        const char* name;
        int column, row;  // 0-based screen cursor; -1: where the window puts it
    };
    const Start starts[] = {
        {"window's top-left", -1, -1},  {"right edge of the window", 39, 4},
        {"below the window", 10, 23},   {"left of the window", 0, 5},
        {"right of the window", 60, 3}, {"last cell of the screen", 79, 24},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        std::string direct[25], bios[25];
        int direct_x = 0, direct_y = 0;
        for (bool d : {true, false}) {
            kvl::test::boot_machine();
            pc::crt::set_direct_writes(d);
            pc::crt::window(3, 2, 40, 10);
            pc::crt::set_attribute(0x4F);
            if (start.column >= 0) pc::video::set_cursor(start.column, start.row);
            pc::crt::write("ab\bc\r\nd\a");
            for (int i = 0; i < 12; ++i)
                pc::crt::write_line("some text that is long enough to wrap in the window");
            pc::crt::go_to(4, 3);
            pc::crt::clear_to_end_of_line();
            pc::crt::write("xy");
            for (int y = 1; y <= 25; ++y) (d ? direct : bios)[y - 1] = screen_row(y);
            if (d) {
                direct_x = pc::crt::where_x();
                direct_y = pc::crt::where_y();
            } else {
                EXPECT_EQ(pc::crt::where_x(), direct_x);
                EXPECT_EQ(pc::crt::where_y(), direct_y);
            }
        }
        for (int y = 0; y < 25; ++y) EXPECT_EQ(direct[y], bios[y]) << "row " << y + 1;
    }
}

}  // namespace
