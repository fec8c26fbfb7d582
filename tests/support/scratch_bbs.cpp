#include "support/scratch_bbs.h"

#include <unistd.h>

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

bool nodefile(const std::string& arguments) {
    return std::system((std::string(KVL_NODEFILE) + " " + arguments + " >/dev/null").c_str()) == 0;
}

}  // namespace kvl::test
