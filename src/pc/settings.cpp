/*
 * Fills Settings from the environment, one variable after another, and stops at the first bad one
 * with its message in *error. A variable that is not set leaves the default in place. Host paths
 * are checked against the file system here, so a wrong one is reported at this point and not at
 * its first use.
 */
#include "pc/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "pc/dos.h"

namespace pc {

namespace {

// For a value of the wrong form; refused() below is for a path that was looked up and adds the
// reason.
std::string bad(const std::string& name, const std::string& value) {
    return "helpdoor: bad value for " + name + ": '" + value + "'";
}

// Why a host path does not serve as the setting's, or empty where it does.
std::string path_fault(const std::string& path, mode_t wanted_type, const char* not_that) {
    // stat follows symbolic links, so a link to a directory passes as a directory.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    return (st.st_mode & S_IFMT) == wanted_type ? "" : not_that;
}

std::string refused(const std::string& name, const std::string& value, const std::string& why) {
    return "helpdoor: " + name + ": '" + value + "': " + why;
}

}  // namespace

// Settings read before a bad value stay in *s, so it is complete only when the result is true.
bool read_settings(Settings* s, std::string* error) {
    *s = Settings{};
    if (dos::has_env("KVL_CLOCK")) {
        std::string v = dos::get_env("KVL_CLOCK");
        auto c = clock::parse_setting(v);
        // The comma expression sets the message and then returns false; the same form is used
        // below.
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
        // Refused because an empty console in Settings already stands for the default.
        if (v.empty()) return *error = bad("KVL_CONSOLE", v), false;
        if (v != "tty" && v != "none") {
            const std::string why = path_fault(v, S_IFCHR, "not a terminal device");
            if (!why.empty()) return *error = refused("KVL_CONSOLE", v, why), false;
        }
        s->console = v;
    }
    // Only checks the drives: Settings has no field for them, and nothing is stored. A and B are
    // not looked at.
    for (char d = 'C'; d <= 'Z'; ++d) {
        std::string name = std::string("KVL_DRIVE_") + d;
        if (!dos::has_env(name)) continue;
        std::string v = dos::get_env(name);
        if (v.empty()) return *error = bad(name, v), false;
        const std::string why = path_fault(v, S_IFDIR, "not a directory");
        if (!why.empty()) return *error = refused(name, v, why), false;
    }
    return true;
}

}  // namespace pc
