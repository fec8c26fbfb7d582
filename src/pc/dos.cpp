/*
 * Keeps one shared state for the program's environment, command line and exit handling, and turns
 * the clock's counters into time and date fields. init must run before the lookups, since it
 * replaces the whole state, including an installed exit procedure. Ending the program unwinds by
 * exception; run_exit_chain then works through the procedures, which share the exit code with it.
 */
#include "pc/dos.h"

#include <cstring>

#include "pc/clock.h"
#include "pc/machine.h"

namespace pc::dos {

namespace {

struct State {
    std::vector<std::string> environment;
    std::string tail;
    std::vector<std::string> words;
    ExitProcedure exit_proc = nullptr;
    int exit_code = 0;
};
State st;

}  // namespace

void init(const std::vector<std::string>& arguments, char** environment) {
    st = State{};
    for (char** e = environment; e && *e; ++e) st.environment.emplace_back(*e);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) st.tail += ' ';
        st.tail += arguments[i];
    }
    // The cut comes before the split, so the last word may be shortened or lost.
    if (st.tail.size() > kCommandTailMax) st.tail.resize(kCommandTailMax);
    // Argument boundaries are gone by now: the arguments "a b" and "c" give three words.
    std::size_t i = 0;
    while (i < st.tail.size()) {
        while (i < st.tail.size() && (st.tail[i] == ' ' || st.tail[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < st.tail.size() && st.tail[i] != ' ' && st.tail[i] != '\t') ++i;
        if (i > start) st.words.push_back(st.tail.substr(start, i - start));
    }
}

std::string get_env(std::string_view name) {
    for (const std::string& e : st.environment) {
        // Requiring '=' right after the name keeps PATH from matching PATHEXT=x; case matters and
        // the first match wins.
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            return e.substr(name.size() + 1);
    }
    return {};
}

// Tells a variable set to nothing from an unset one; get_env returns empty for both.
bool has_env(std::string_view name) {
    for (const std::string& e : st.environment) {
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            return true;
    }
    return false;
}

std::string_view command_tail() {
    return st.tail;
}
int param_count() {
    return static_cast<int>(st.words.size());
}
std::string param_str(int index) {
    if (index < 1 || index > param_count()) return {};
    return st.words[static_cast<std::size_t>(index - 1)];
}

Time get_time() {
    std::int64_t us = clock::time_of_day_us();
    std::int64_t s = us / 1'000'000;
    // 3,661,250,000 us gives 1:01:01 and 25 hundredths.
    return Time{static_cast<std::uint8_t>(s / 3600), static_cast<std::uint8_t>(s / 60 % 60),
                static_cast<std::uint8_t>(s % 60), static_cast<std::uint8_t>(us / 10'000 % 100)};
}

Date get_date() {
    // Civil date from days since 1980-01-01.
    long z = clock::day_number() + 3652L + 719468L;  // days since 1970-01-01, shifted to 0000-03-01
    // Years here start in March, so the leap day falls last. Day 0 gives z = 723120, era 4, doe
    // 138732, yoe 379, doy 306, mp 10: January 1, with y still 1979.
    long era = z / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long d = doy - (153 * mp + 2) / 5 + 1;
    long mo = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before.
    if (mo <= 2) ++y;
    // 1980-01-01 was a Tuesday.
    auto dow = static_cast<std::uint8_t>((clock::day_number() + 2) % 7);
    return Date{static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(mo),
                static_cast<std::uint8_t>(d), dow};
}

void exit_program(int code) {
    // A DOS call like any other: what devices owe the program is settled first.
    service(false);
    throw ProgramExit{code};
}

ExitProcedure& exit_proc() {
    return st.exit_proc;
}
int& exit_code() {
    return st.exit_code;
}

int run_exit_chain(int code) {
    st.exit_code = code;
    while (ExitProcedure p = st.exit_proc) {
        // Cleared before the call, so the loop ends unless the procedure installs another, even if
        // it then throws.
        st.exit_proc = nullptr;
        try {
            p();
        } catch (const ProgramExit& e) {
            // An exit procedure that ends the program again only changes the code.
            st.exit_code = e.code;
        }
    }
    return st.exit_code;
}

}  // namespace pc::dos
