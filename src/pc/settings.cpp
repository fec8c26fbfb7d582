#include "pc/settings.h"

#include <sys/stat.h>

#include "pc/dos.h"

namespace pc {

namespace {

std::string bad(const std::string& name, const std::string& value) {
    return "helpdoor: bad value for " + name + ": '" + value + "'";
}

}  // namespace

bool read_settings(Settings* s, std::string* error) {
    *s = Settings{};
    if (dos::has_env("KVL_CLOCK")) {
        std::string v = dos::get_env("KVL_CLOCK");
        auto c = clock::parse_setting(v);
        if (!c) return *error = bad("KVL_CLOCK", v), false;
        s->clock = *c;
    }
    if (dos::has_env("KVL_VIDEO")) {
        std::string v = dos::get_env("KVL_VIDEO");
        auto a = video::parse_adapter(v);
        if (!a) return *error = bad("KVL_VIDEO", v), false;
        s->video = *a;
    }
    if (dos::has_env("KVL_MACHINE")) {
        std::string v = dos::get_env("KVL_MACHINE");
        if (v != "at" && v != "ps2") return *error = bad("KVL_MACHINE", v), false;
        s->ps2 = v == "ps2";
    }
    if (dos::has_env("KVL_CONSOLE")) {
        std::string v = dos::get_env("KVL_CONSOLE");
        struct stat st {};
        if (v != "tty" && v != "none" &&
            (v.empty() || ::stat(v.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)))
            return *error = bad("KVL_CONSOLE", v), false;
        s->console = v;
    }
    for (char d = 'C'; d <= 'Z'; ++d) {
        std::string name = std::string("KVL_DRIVE_") + d;
        if (!dos::has_env(name)) continue;
        std::string v = dos::get_env(name);
        struct stat st {};
        if (v.empty() || ::stat(v.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return *error = bad(name, v), false;
    }
    return true;
}

}  // namespace pc
