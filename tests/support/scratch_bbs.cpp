/*
 * Gives a door a directory of its own and the environment that points to it, then reads its record
 * back through the kvl-nodefile program. The record is taken as that program's printed text, so a
 * field is found by its label and not by its place in the file.
 */
#include "support/scratch_bbs.h"

#include <cstdlib>

#include "support/child_process.h"

namespace kvl::test {

ScratchBbs::ScratchBbs(const std::string& tag, bool with_config) : dir_(tag) {
    if (with_config) nodefile("write config " + config_file());
}

std::vector<std::string> ScratchBbs::environment(const std::string& clock,
                                                 const std::vector<std::string>& more) const {
    std::vector<std::string> env = {"KVLANTERN=" + dir().string(), "KVL_CLOCK=" + clock};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

std::vector<std::string> ScratchBbs::line_environment(const std::string& com1,
                                                      const std::string& console) const {
    std::vector<std::string> more = {"KVL_CONSOLE=" + console};
    if (!com1.empty()) more.push_back("KVL_COM1=" + com1);
    return environment("12:00", more);
}

std::string ScratchBbs::shown_door_record() const {
    return run_command(std::string(KVL_NODEFILE) + " show " + door_file()).output;
}

std::string ScratchBbs::door_record_field(const std::string& label) const {
    const std::string record = shown_door_record();
    // Two blanks must follow the label, so "Time" passes over "Time left  5" and finds "Time
    // 42", whose value "42" runs from the first non-blank to the line's end.
    const std::size_t at = record.find(label + "  ");
    if (at == std::string::npos) return "?";
    const std::size_t start = record.find_first_not_of(' ', at + label.size());
    return record.substr(start, record.find('\n', start) - start);
}

bool nodefile(const std::string& arguments) {
    // Only standard output is thrown away, so the program's error messages still reach the test's
    // output.
    return std::system((std::string(KVL_NODEFILE) + " " + arguments + " >/dev/null").c_str()) == 0;
}

}  // namespace kvl::test
