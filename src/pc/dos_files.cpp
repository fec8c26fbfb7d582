#include "pc/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "pc/dos.h"
#include "pc/dos_names.h"

namespace pc::dos {

namespace {

constexpr char kDriveVariable[] = "KVL_DRIVE_";
constexpr char kFirstDrive = 'C';
constexpr char kLastDrive = 'Z';
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Sharing is kept in open-file-description locks on bytes far beyond any
// data. Each open holds shared locks on the bytes that say what it does
// and what it denies; a new open tests for locks held by other opens.
constexpr off_t kLockBase = off_t{1} << 60;
constexpr off_t kReadAccessByte = kLockBase + 0;
constexpr off_t kWriteAccessByte = kLockBase + 1;
constexpr off_t kDenyReadByte = kLockBase + 2;
constexpr off_t kDenyWriteByte = kLockBase + 3;
constexpr off_t kSharingModeByte = kLockBase + 4;  // any open that is not compatibility mode
// Compatibility opens hold the byte of their process id: they exclude other
// processes but not each other within one program.
constexpr off_t kCompatibilityBase = kLockBase + 0x1000;

// A handle open for reading only reads ahead of the program, so that a
// program reading a file a line buffer at a time makes one host read per
// kReadAhead bytes instead of one per buffer. The host descriptor then stands
// at the end of what was read ahead; everything that uses its position gives
// the unread bytes back first. A writer in another process may change bytes
// already read ahead: the program sees them as if it had read them a moment
// earlier, which a read at any pace could have given too. Writes of this
// program drop every read-ahead, so they are seen at once.
constexpr std::size_t kReadAhead = 8192;

struct ReadAhead {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t next = 0;  // the program's position in bytes
    std::size_t end = 0;   // what the host read gave
    std::size_t unread() const { return end - next; }
};

struct OpenFile {
    int fd = -1;
    std::uint8_t access = 0;
    ReadAhead ahead;
};
std::array<OpenFile, kHandleCount> handles;

// Puts the host position back where the program is, forgetting what was read ahead.
void give_back(OpenFile& f) {
    if (f.ahead.unread() != 0) ::lseek(f.fd, -static_cast<off_t>(f.ahead.unread()), SEEK_CUR);
    f.ahead.next = f.ahead.end = 0;
}

void give_back_all() {
    for (OpenFile& f : handles)
        if (f.fd >= 0) give_back(f);
}

// One host read into buffer, restarted when interrupted: the byte count, 0 at
// the end of the file, or -1 with errno set.
ssize_t host_read(int fd, std::uint8_t* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, count);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

std::string join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

std::string listing_dir(const std::string& dir) {
    return dir.empty() ? std::string(".") : dir;
}

std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(listing_dir(dir).c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != "..") names.emplace_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The entries of dir under their DOS names, in host order. A host name the
// PC set cannot spell keeps its own bytes, unless those read as the DOS
// spelling of another entry: no DOS name could then reach it, and it is left
// out rather than shown under a name that opens the other.
std::vector<SearchRecord::Entry> dos_entries(const std::string& dir) {
    const std::vector<std::string> names = directory_names(dir);
    std::vector<SearchRecord::Entry> entries;
    entries.reserve(names.size());
    for (const std::string& n : names) {
        if (std::optional<std::string> spelt = dos_spelling(n)) {
            entries.push_back({n, std::move(*spelt)});
        } else if (!std::binary_search(names.begin(), names.end(), host_spelling(n))) {
            entries.push_back({n, n});
        }
    }
    return entries;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The host name of one component in dir: the one its DOS spelling stands
// for; else the one spelt with its very bytes, as a host path from the
// environment or a node file spells itself; else the first entry whose DOS
// name matches it case-insensitively. The order is the one dos_entries
// relies on.
bool resolve_component(const std::string& dir, std::string_view component, std::string& found) {
    if (component == "." || component == "..") {
        found = component;
        return true;
    }
    std::string host = host_spelling(component);
    if (exists(join(dir, host))) {
        found = std::move(host);
        return true;
    }
    if (host != component && exists(join(dir, component))) {
        found = component;
        return true;
    }
    for (SearchRecord::Entry& e : dos_entries(dir)) {
        if (equal_folded(e.name, component)) {
            found = std::move(e.host);
            return true;
        }
    }
    return false;
}

std::string_view last_component(std::string_view path) {
    std::size_t i = path.find_last_of("/\\");
    return i == std::string_view::npos ? path : path.substr(i + 1);
}

std::uint8_t attributes_of(const struct stat& st, std::string_view name) {
    std::uint8_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
    if (S_ISREG(st.st_mode)) a |= kAttrArchive;
    if ((st.st_mode & kWriteBits) == 0) a |= kAttrReadOnly;
    if (!name.empty() && name[0] == '.') a |= kAttrHidden;
    return a;
}

bool read_only(const struct stat& st) {
    return (st.st_mode & kWriteBits) == 0;
}

std::uint16_t from_errno(int e) {
    switch (e) {
        case ENOENT:
            return kErrFileNotFound;
        case ENOTDIR:
            return kErrPathNotFound;
        case EMFILE:
        case ENFILE:
            return kErrTooManyOpenFiles;
        default:
            return kErrAccessDenied;
    }
}

// ---- Sharing ------------------------------------------------------------------------

bool held_by_other(int fd, off_t start, off_t length) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    // A file that takes no locks cannot enforce sharing; it is not refused.
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

void hold(int fd, off_t byte) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

// An open first holds its bytes and then looks for conflicting holds of
// others. Two conflicting opens at the same moment may then both be refused
// (the callers retry), but never both let in; and no lock of anyone else
// can stall us.
std::uint16_t claim_sharing(int fd, std::uint8_t access, std::uint8_t sharing) {
    bool reads = access != kAccessWrite;
    bool writes = access != kAccessRead;
    if (sharing == kShareCompatibility) {
        off_t mine = kCompatibilityBase + ::getpid();
        hold(fd, mine);
        if (held_by_other(fd, kSharingModeByte, 1) ||
            held_by_other(fd, kCompatibilityBase, mine - kCompatibilityBase) ||
            held_by_other(fd, mine + 1, 0))
            return kErrSharingViolation;
        return kErrNone;
    }
    bool deny_read = sharing == kShareDenyAll || sharing == kShareDenyRead;
    bool deny_write = sharing == kShareDenyAll || sharing == kShareDenyWrite;
    hold(fd, kSharingModeByte);
    if (reads) hold(fd, kReadAccessByte);
    if (writes) hold(fd, kWriteAccessByte);
    if (deny_read) hold(fd, kDenyReadByte);
    if (deny_write) hold(fd, kDenyWriteByte);
    if (held_by_other(fd, kCompatibilityBase, 0) ||
        (reads && held_by_other(fd, kDenyReadByte, 1)) ||
        (writes && held_by_other(fd, kDenyWriteByte, 1)) ||
        (deny_read && held_by_other(fd, kReadAccessByte, 1)) ||
        (deny_write && held_by_other(fd, kWriteAccessByte, 1)))
        return kErrSharingViolation;  // closing the descriptor lets go of the holds
    return kErrNone;
}

// ---- Handles ---------------------------------------------------------------------------

std::string& held_errors() {
    static std::string held;
    return held;
}

void write_held_errors() {
    const std::string& held = held_errors();
    for (std::size_t done = 0; done < held.size();) {
        ssize_t n = ::write(STDERR_FILENO, held.data() + done, held.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

std::uint16_t write_standard_error(const void* buffer, std::uint16_t count, std::uint16_t& done) {
    std::string& held = held_errors();
    held.append(static_cast<const char*>(buffer), count);
    done = count;
    if (::isatty(STDERR_FILENO)) {
        // Below the console's last screen, once the terminal is back to normal.
        static const bool at_exit = std::atexit(write_held_errors) == 0;
        if (at_exit) return kErrNone;
    }
    write_held_errors();
    held.clear();
    return kErrNone;
}

OpenFile* file_of(Handle handle) {
    if (handle < kFirstFileHandle || handle >= kHandleCount) return nullptr;
    OpenFile& f = handles[handle];
    return f.fd >= 0 ? &f : nullptr;
}

// The status of an open handle's file, or the DOS error for it.
std::uint16_t status_of(Handle handle, struct stat& st) {
    OpenFile* f = file_of(handle);
    if (!f) return kErrInvalidHandle;
    return ::fstat(f->fd, &st) == 0 ? kErrNone : from_errno(errno);
}

std::uint16_t open_host(std::string_view name, std::uint8_t mode, bool create,
                        std::uint8_t attributes, Handle& handle) {
    handle = kNoHandle;
    std::uint8_t access = mode & kAccessMask;
    std::uint8_t sharing = mode & kShareMask;
    if (access > kAccessReadWrite || sharing > kShareDenyNone) return kErrInvalidAccess;
    std::string path;
    if (std::uint16_t e = map_path(name, path)) return e;
    Handle slot = kFirstFileHandle;
    while (slot < kHandleCount && handles[slot].fd >= 0) ++slot;
    if (slot == kHandleCount) return kErrTooManyOpenFiles;

    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) return kErrAccessDenied;
        // Checked here so that it holds for root too.
        if (access != kAccessRead && read_only(st)) return kErrAccessDenied;
    } else if (!create) {
        return from_errno(errno);
    }

    int flags = O_CLOEXEC | O_NOCTTY | (access == kAccessRead ? O_RDONLY : O_RDWR);
    if (create) flags |= O_CREAT;
    mode_t perms = (attributes & kAttrReadOnly) ? 0444 : 0666;
    int fd = ::open(path.c_str(), flags, perms);
    if (fd < 0 && access == kAccessWrite && errno == EACCES)
        fd = ::open(path.c_str(), (flags & ~O_RDWR) | O_WRONLY, perms);
    if (fd < 0) return from_errno(errno);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kErrAccessDenied;
    }
    if (std::uint16_t e = claim_sharing(fd, access, sharing)) {
        ::close(fd);
        return e;
    }
    // Cut only once the sharing check has let us in.
    if (create && exists) give_back_all();
    if (create && exists && ::ftruncate(fd, 0) != 0) {
        int e = errno;
        ::close(fd);
        return from_errno(e);
    }
    handles[slot] = OpenFile{fd, access, {}};
    handle = slot;
    return kErrNone;
}

}  // namespace

void init_files() {
    for (OpenFile& f : handles) {
        if (f.fd >= 0) ::close(f.fd);
        f = OpenFile{};
    }
}

int open_file_count() {
    return static_cast<int>(
        std::count_if(handles.begin(), handles.end(), [](const OpenFile& f) { return f.fd >= 0; }));
}

std::uint16_t map_path(std::string_view name, std::string& host_path) {
    host_path.clear();
    if (name.find('\0') != std::string_view::npos) return kErrPathNotFound;
    std::string dir;
    std::string_view rest = name;
    if (name.size() >= 2 && name[1] == ':') {
        char letter = name[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < kFirstDrive || letter > kLastDrive) return kErrPathNotFound;
        dir = get_env(std::string(kDriveVariable) + letter);
        struct stat st {};
        if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return kErrPathNotFound;
        rest = name.substr(2);
    } else if (!name.empty() && is_separator(name[0])) {
        dir = "/";
    }

    // Dots are resolved by name, as DOS does: ".." at a drive's root or at
    // "/" stays there, so no name leads out of a mapped drive. Only a name
    // relative to the current directory may climb above where it starts.
    const bool relative = dir.empty();
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && !is_separator(rest[j])) ++j;
        const std::string_view part = rest.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (relative)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }

    for (std::size_t k = 0; k < parts.size(); ++k) {
        std::string found;
        bool last = k + 1 == parts.size();
        if (!resolve_component(dir, parts[k], found)) {
            if (!last) return kErrPathNotFound;
            found = host_spelling(parts[k]);
        }
        dir = join(dir, found);
        if (!last) {
            struct stat st {};
            if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
        }
    }
    if (parts.empty()) {
        struct stat st {};
        if (::stat(listing_dir(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return kErrPathNotFound;
    }
    host_path = listing_dir(dir);
    return kErrNone;
}

std::uint16_t create_file(std::string_view name, std::uint8_t attributes, Handle& handle) {
    if (attributes & (kAttrDirectory | kAttrVolumeLabel)) {
        handle = kNoHandle;
        return kErrAccessDenied;
    }
    return open_host(name, kAccessReadWrite | kShareCompatibility, true, attributes, handle);
}

std::uint16_t open_file(std::string_view name, std::uint8_t mode, Handle& handle) {
    return open_host(name, mode, false, 0, handle);
}

std::uint16_t close_file(Handle handle) {
    OpenFile* f = file_of(handle);
    if (!f) return kErrInvalidHandle;
    ::close(f->fd);
    *f = OpenFile{};
    return kErrNone;
}

std::uint16_t read_file(Handle handle, void* buffer, std::uint16_t count, std::uint16_t& done) {
    done = 0;
    OpenFile* f = file_of(handle);
    if (!f) return kErrInvalidHandle;
    if (f->access == kAccessWrite) return kErrAccessDenied;
    auto* p = static_cast<std::uint8_t*>(buffer);
    ReadAhead& ahead = f->ahead;
    const bool reads_ahead = f->access == kAccessRead;
    if (reads_ahead && !ahead.bytes) ahead.bytes = std::make_unique<std::uint8_t[]>(kReadAhead);
    while (done < count) {
        if (ahead.unread() != 0) {
            const std::size_t n = std::min<std::size_t>(ahead.unread(), count - done);
            std::memcpy(p + done, ahead.bytes.get() + ahead.next, n);
            ahead.next += n;
            done = static_cast<std::uint16_t>(done + n);
            continue;
        }
        // What is left of a large read goes straight to the program.
        if (!reads_ahead || std::size_t{count} - done >= kReadAhead) {
            ssize_t n = host_read(f->fd, p + done, count - done);
            if (n < 0) return from_errno(errno);
            if (n == 0) break;
            done = static_cast<std::uint16_t>(done + n);
            continue;
        }
        ssize_t n = host_read(f->fd, ahead.bytes.get(), kReadAhead);
        if (n < 0) return from_errno(errno);
        if (n == 0) break;
        ahead.next = 0;
        ahead.end = static_cast<std::size_t>(n);
    }
    return kErrNone;
}

std::uint16_t write_file(Handle handle, const void* buffer, std::uint16_t count,
                         std::uint16_t& done) {
    done = 0;
    if (handle == kStandardError) return write_standard_error(buffer, count, done);
    OpenFile* f = file_of(handle);
    if (!f) return kErrInvalidHandle;
    if (f->access == kAccessRead) return kErrAccessDenied;
    give_back_all();
    if (count == 0) {
        off_t here = ::lseek(f->fd, 0, SEEK_CUR);
        if (here < 0 || ::ftruncate(f->fd, here) != 0) return from_errno(errno);
        return kErrNone;
    }
    auto* p = static_cast<const std::uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::write(f->fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENOSPC || errno == EFBIG)) break;  // a full disk writes short
        if (n < 0) return from_errno(errno);
        if (n == 0) break;
        done = static_cast<std::uint16_t>(done + n);
    }
    return kErrNone;
}

std::uint16_t seek_file(Handle handle, std::int32_t offset, SeekOrigin origin,
                        std::uint32_t& position) {
    position = 0;
    OpenFile* f = file_of(handle);
    if (!f) return kErrInvalidHandle;
    int whence = origin == SeekOrigin::start     ? SEEK_SET
                 : origin == SeekOrigin::current ? SEEK_CUR
                                                 : SEEK_END;
    give_back(*f);
    off_t r = ::lseek(f->fd, offset, whence);
    if (r < 0) return kErrSeek;
    position = static_cast<std::uint32_t>(r);
    return kErrNone;
}

std::uint16_t file_size(Handle handle, std::uint32_t& size) {
    size = 0;
    struct stat st {};
    const std::uint16_t error = status_of(handle, st);
    // Larger than DOS sizes hold: the largest, as the search gives its own.
    if (error == kErrNone)
        size = static_cast<std::uint32_t>(std::min<off_t>(st.st_size, UINT32_MAX));
    return error;
}

std::uint16_t get_file_time(Handle handle, std::uint32_t& packed) {
    packed = 0;
    struct stat st {};
    const std::uint16_t error = status_of(handle, st);
    if (error == kErrNone) packed = dos_date_time(st.st_mtime);
    return error;
}

std::uint16_t read_record(Handle handle, void* buffer, std::uint16_t size) {
    std::uint16_t done = 0;
    if (!file_of(handle)) return kIoFileNotOpen;
    if (std::uint16_t e = read_file(handle, buffer, size, done)) return e;
    return done < size ? kIoReadPastEnd : kErrNone;
}

std::uint16_t write_record(Handle handle, const void* buffer, std::uint16_t size) {
    std::uint16_t done = 0;
    if (!file_of(handle)) return kIoFileNotOpen;
    if (size == 0) return kErrNone;  // nothing to write; a zero count would cut the file
    if (std::uint16_t e = write_file(handle, buffer, size, done)) return e;
    return done < size ? kIoDiskWrite : kErrNone;
}

std::uint16_t get_attributes(std::string_view name, std::uint8_t& attributes) {
    attributes = 0;
    std::string path;
    if (std::uint16_t e = map_path(name, path)) return e;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return from_errno(errno);
    attributes = attributes_of(st, last_component(path));
    return kErrNone;
}

std::uint16_t set_attributes(std::string_view name, std::uint8_t attributes) {
    if (attributes & (kAttrDirectory | kAttrVolumeLabel)) return kErrAccessDenied;
    std::string path;
    if (std::uint16_t e = map_path(name, path)) return e;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return from_errno(errno);
    if (!S_ISREG(st.st_mode)) return kErrAccessDenied;
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & kAttrReadOnly) ? (mode & ~kWriteBits) : (mode | S_IWUSR);
    if (::chmod(path.c_str(), mode) != 0) return from_errno(errno);
    return kErrNone;
}

std::uint16_t delete_file(std::string_view name) {
    std::string path;
    if (std::uint16_t e = map_path(name, path)) return e;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return from_errno(errno);
    if (!S_ISREG(st.st_mode) || read_only(st)) return kErrAccessDenied;
    if (::unlink(path.c_str()) != 0) return from_errno(errno);
    return kErrNone;
}

// ---- Directory search ------------------------------------------------------------------

namespace {

// One part (name or extension) of a DOS pattern: "*" any run, "?" one
// character or, at the end of the name, none.
// '*' takes any run, '?' one character (or nothing at the end of the name).
// Iterative with one backtrack point, so many stars cannot make it slow.
bool match_part(std::string_view p, std::string_view n) {
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t pi = 0, ni = 0, star = kNone, resume = 0;
    for (;;) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            resume = ni;
        } else if (pi < p.size() && ni < n.size() &&
                   (p[pi] == '?' || fold_case(p[pi]) == fold_case(n[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '?' && ni == n.size()) {
            ++pi;
        } else if (pi == p.size() && ni == n.size()) {
            return true;
        } else if (star != kNone && resume < n.size()) {
            pi = star + 1;
            ni = ++resume;
        } else {
            return false;
        }
    }
}

void split_extension(std::string_view s, std::string_view& base, std::string_view& ext) {
    std::size_t dot = s.rfind('.');
    if (dot == std::string_view::npos) {
        base = s;
        ext = {};
    } else {
        base = s.substr(0, dot);
        ext = s.substr(dot + 1);
    }
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
    std::string_view pb, pe, nb, ne;
    split_extension(pattern, pb, pe);
    split_extension(name, nb, ne);
    return match_part(pb, nb) && match_part(pe, ne);
}

std::uint16_t find_first(std::string_view pattern, std::uint8_t attributes, SearchRecord& record) {
    record = SearchRecord{};
    record.mask = attributes;
    std::size_t cut = pattern.find_last_of("/\\");
    if (cut == std::string_view::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
    std::string_view dir =
        cut == std::string_view::npos ? std::string_view{} : pattern.substr(0, cut + 1);
    record.pattern = std::string(cut == std::string_view::npos ? pattern : pattern.substr(cut + 1));
    if (std::uint16_t e = map_path(dir, record.directory)) return e;
    struct stat st {};
    if (::stat(record.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
    // Only the volume label is asked for, and there is none.
    if (attributes == kAttrVolumeLabel || record.pattern.empty()) return kErrNoMoreFiles;
    for (SearchRecord::Entry& e : dos_entries(record.directory))
        if (wildcard_match(record.pattern, e.name)) record.pending.push_back(std::move(e));
    std::reverse(record.pending.begin(), record.pending.end());  // taken from the back
    return find_next(record);
}

std::uint16_t find_next(SearchRecord& record) {
    constexpr std::uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
    while (!record.pending.empty()) {
        SearchRecord::Entry e = std::move(record.pending.back());
        record.pending.pop_back();
        struct stat st {};
        if (::stat(join(record.directory, e.host).c_str(), &st) != 0)
            continue;  // gone, or a dead link
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        std::uint8_t a = attributes_of(st, e.name);
        if ((a & kSpecial) & ~record.mask) continue;
        record.attribute = a;
        record.time = dos_date_time(st.st_mtime);
        record.size = static_cast<std::int32_t>(std::min<off_t>(st.st_size, INT32_MAX));
        record.name = std::move(e.name);
        return kErrNone;
    }
    return kErrNoMoreFiles;
}

std::uint32_t dos_date_time(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return pack_date_time(1980, 1, 1, 0, 0, 0);
    int year = tm.tm_year + 1900;
    if (year < 1980) return pack_date_time(1980, 1, 1, 0, 0, 0);
    if (year > 2107) return pack_date_time(2107, 12, 31, 23, 59, 58);
    return pack_date_time(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace pc::dos
