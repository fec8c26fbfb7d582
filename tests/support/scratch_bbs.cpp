#include "support/scratch_bbs.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kvl::test {

namespace {
int created = 0;
}

ScratchBbs::ScratchBbs(const std::string& tag, bool with_config) {
    dir_ = std::filesystem::temp_directory_path() /
           ("kvl" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++created));
    std::filesystem::create_directories(dir_);
    if (with_config) nodefile("write config " + config_file());
}

ScratchBbs::~ScratchBbs() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string ScratchBbs::shown_door_record() const {
    std::string out;
    FILE* p = ::popen((std::string(KVL_NODEFILE) + " show " + door_file()).c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string ScratchBbs::door_record_field(const std::string& label) const {
    const std::string record = shown_door_record();
    const std::size_t at = record.find(label + "  ");
    if (at == std::string::npos) return "?";
    const std::size_t start = record.find_first_not_of(' ', at + label.size());
    return record.substr(start, record.find('\n', start) - start);
}

bool nodefile(const std::string& arguments) {
    return std::system((std::string(KVL_NODEFILE) + " " + arguments + " >/dev/null").c_str()) == 0;
}

}  // namespace kvl::test
