#include "comm/paths.h"

namespace kvl {

namespace {

bool is_separator(std::uint8_t c) {
    return c == ':' || c == '\\';
}

// Index of the last ":" or "\", or npos.
std::size_t last_separator(const String& s) {
    for (std::size_t i = s.size(); i > 0; --i)
        if (is_separator(s[i - 1])) return i - 1;
    return std::string_view::npos;
}

}  // namespace

String upper_case(std::string_view s) {
    String r(s);
    for (std::size_t i = 0; i < r.size(); ++i)
        if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<std::uint8_t>(r[i] - 'a' + 'A');
    return r;
}

String add_backslash(std::string_view s) {
    String r(s);
    if (r.empty() || is_separator(r.back())) return r;
    r += '\\';  // a full string stays as it is
    return r;
}

String directory_part(std::string_view s) {
    String r(s);
    std::size_t i = last_separator(r);
    if (i == std::string_view::npos) return String();
    if (i == 0) {
        r.resize(1);
        return r;
    }
    // A drive root keeps its backslash; so does a drive-relative name.
    if (r[i] == ':' || r[i - 1] == ':') {
        r.resize(i + 1);
        return r;
    }
    r.resize(i);
    return r;
}

String file_name_part(std::string_view s) {
    String r(s);
    std::size_t i = last_separator(r);
    std::string_view v = r.view();
    if (i != std::string_view::npos) v = v.substr(i + 1);
    return String(v.substr(0, kFileNamePartMax));
}

}  // namespace kvl
