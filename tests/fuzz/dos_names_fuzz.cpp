// Arbitrary DOS names on drive C:, whose folder holds host names in UTF-8,
// in another code page and with characters the PC set lacks. Whatever the
// name, the host path it maps to stays inside the drive's folder; and every
// name a search shows, put behind the search's own directory, opens the file
// it was found as (each file has a size of its own to tell them apart).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pc/dos_files.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;

void check(bool ok) {
    if (!ok) std::abort();
}

// Files of the drive and the one outside it that no name may reach.
const char* const kFiles[] = {"README.TXT",  "Übersicht.txt", "ubersicht.txt",   "café.txt",
                              "caf\xE9.txt", "€uro.txt",      "€2.txt",          "Γé¼2.txt",
                              ".hidden",     "Ärger/x.txt",   "Ärger/Ünter/y.z", "sub/inner.txt",
                              "sub/É.txt",   "dots/.../a"};

// Made once and removed at exit; kept apart from the static strings, which
// are gone by then.
const std::string& root() {
    static const std::string* path = [] {
        char templ[] = "/tmp/dos_names_fuzz_XXXXXX";
        check(::mkdtemp(templ) != nullptr);
        const fs::path top = fs::canonical(templ);
        std::size_t size = 1;
        for (const char* name : kFiles) {
            const fs::path p = top / "drive" / name;
            fs::create_directories(p.parent_path());
            std::ofstream(p) << std::string(size++, 'x');
        }
        std::ofstream(top / "secret.txt") << "outside";
        auto* made = new std::string(top.string());
        std::atexit([] { fs::remove_all(root()); });
        return made;
    }();
    return *path;
}

bool inside_drive(const std::string& host) {
    const std::string drive = root() + "/drive";
    const std::string normal = fs::path(host).lexically_normal().string();
    return normal.rfind(drive, 0) == 0 &&
           (normal.size() == drive.size() || normal[drive.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kvl::test::MachineOptions options;
    options.environment = {"KVL_DRIVE_C=" + root() + "/drive"};
    kvl::test::boot_machine(options);
    pc::dos::init_files();
    const std::string name = "C:" + std::string(reinterpret_cast<const char*>(data), size);

    std::string host;
    if (pc::dos::map_path(name, host) == pc::dos::kErrNone) check(inside_drive(host));

    // The search's own directory: the name up to its last separator.
    const std::size_t cut = name.find_last_of("\\/");
    const std::string directory = cut == std::string::npos ? "C:" : name.substr(0, cut + 1);
    pc::dos::SearchRecord found;
    int shown = 0;
    for (std::uint16_t e = pc::dos::find_first(name, 0x27, found);
         e == pc::dos::kErrNone && shown < 32; e = pc::dos::find_next(found), ++shown) {
        check(pc::dos::map_path(directory + found.name, host) == pc::dos::kErrNone);
        check(inside_drive(host));
        struct stat st {};
        check(::stat(host.c_str(), &st) == 0 && st.st_size == found.size);
    }
    return 0;
}
