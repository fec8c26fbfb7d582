#include "pc/crt.h"

#include <gtest/gtest.h>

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

TEST(Crt, BiosWritesGiveTheSameScreenAsDirectWrites) {
    std::string direct[25], bios[25];
    for (bool d : {true, false}) {
        kvl::test::boot_machine();
        pc::crt::set_direct_writes(d);
        pc::crt::window(3, 2, 40, 10);
        pc::crt::set_attribute(0x4F);
        for (int i = 0; i < 12; ++i)
            pc::crt::write_line("some text that is long enough to wrap in the window");
        pc::crt::go_to(4, 3);
        pc::crt::clear_to_end_of_line();
        for (int y = 1; y <= 25; ++y) (d ? direct : bios)[y - 1] = screen_row(y);
    }
    for (int y = 0; y < 25; ++y) EXPECT_EQ(direct[y], bios[y]) << "row " << y + 1;
}

}  // namespace
