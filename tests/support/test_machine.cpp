/*
 * Builds the one shared machine that the pc modules expose through free functions, feeds its
 * keyboard and reads its screen straight from video memory. A test boots first, queues keys, runs
 * a body and then inspects the text cells, which hold a character byte followed by an attribute
 * byte.
 */
#include "support/test_machine.h"

#include "console/file_primitives.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/machine.h"
#include "pc/speaker.h"

namespace kvl::test {

void boot_machine(const MachineOptions& options) {
    pc::reset();
    pc::clock::Setting clock = *pc::clock::parse_setting(options.clock);
    // The parsed setting supplies the start time, but its mode is overridden so that test time
    // does not follow the host clock.
    clock.mode = pc::clock::Mode::virtual_;
    pc::clock::init(clock);
    pc::video::init(options.adapter);
    pc::keyboard::init();
    pc::speaker::init();
    pc::speaker::set_bell_hook(nullptr);
    std::vector<char*> env;
    for (const std::string& e : options.environment) env.push_back(const_cast<char*>(e.c_str()));
    // The array ends with a null pointer as a C environment does. Its entries point into the
    // strings of options.
    env.push_back(nullptr);
    pc::dos::init(options.arguments, env.data());
    pc::dos::init_files();
    kvl::init_file_primitives();
    pc::crt::init();
}

void type_text(std::string_view text) {
    pc::keyboard::script_text(text);
}

void press_key(std::uint8_t character, std::uint8_t scan, std::uint8_t shift) {
    pc::keyboard::script({character, scan, shift});
}

void press_extended(std::uint8_t scan, std::uint8_t shift) {
    pc::keyboard::push({0, scan, shift});
}

std::string screen_row(int row) {
    std::string s;
    const std::uint8_t* mem = pc::video::text_memory();
    for (int x = 0; x < pc::video::kColumns; ++x)
        s += static_cast<char>(mem[2 * ((row - 1) * pc::video::kColumns + x)]);
    return s;
}

std::string screen_text() {
    std::string out;
    for (int y = 1; y <= pc::video::rows(); ++y) {
        std::string r = screen_row(y);
        // On a blank row the search gives npos, and adding 1 wraps to 0, so the whole row is
        // erased.
        r.erase(r.find_last_not_of(' ') + 1);
        if (y > 1) out += '\n';
        out += r;
    }
    return out;
}

std::uint8_t attribute_at(int column, int row) {
    return pc::video::text_memory()[2 * ((row - 1) * pc::video::kColumns + column - 1) + 1];
}

std::uint8_t char_at(int column, int row) {
    return pc::video::text_memory()[2 * ((row - 1) * pc::video::kColumns + column - 1)];
}

int run_program(const std::function<void()>& body) {
    // Stays -1 unless a ProgramExit is caught; the exit chain runs either way and may see that -1.
    int code = -1;
    try {
        body();
    } catch (const pc::dos::ProgramExit& e) {
        code = e.code;
    }
    return pc::dos::run_exit_chain(code);
}

}  // namespace kvl::test
