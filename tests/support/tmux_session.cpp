/*
 * Runs a command in a detached tmux server of its own and drives it through tmux command lines
 * built as shell strings. The session name, made in the constructor, serves as both socket name
 * and target, so the other methods reach just this session. The program's exit code travels
 * separately, through a status file that the pane's shell writes once the program ends. The
 * destructor reads the pane's process id, kills the server, and then clears up surviving processes
 * and the status file.
 */
#include "support/tmux_session.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"

namespace kvl::test {

namespace {

// Together with the process id this keeps session names apart, both within one test process and
// between processes running at once.
std::atomic<int> counter{0};

// Makes one shell word of s. A single quote cannot stand inside single quotes, so it closes the
// word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string run(const std::string& command) {
    return run_command(command).output;
}

}  // namespace

bool tmux_available() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

TmuxSession::TmuxSession(const std::string& command, const std::vector<std::string>& environment,
                         int columns, int rows) {
    name_ = "kvl" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    status_file_ = "/tmp/" + name_ + ".status";
    // A leftover file of the same name would make running() report an ended program straight away.
    std::remove(status_file_.c_str());
    std::string env;
    for (const std::string& e : environment) env += quote(e) + " ";
    // The shell stays alive after the program so the last screen can be read.
    std::string inner =
        "env TERM=tmux-256color " + env + command + "; echo $? > " + status_file_ + "; sleep 600";
    // The inner line is quoted as a whole so that tmux receives it as one argument; the
    // assignments inside it already carry their own quotes for the pane's shell. The empty
    // configuration keeps a user's tmux settings out of the test.
    std::string cmd = "tmux -L " + name_ + " -f /dev/null new-session -d -s " + name_ + " -x " +
                      std::to_string(columns) + " -y " + std::to_string(rows) + " " + quote(inner);
    run(cmd + " 2>&1");
    run("tmux -L " + name_ + " set-option -t " + name_ + " status off 2>&1");
}

TmuxSession::~TmuxSession() {
    // The pane's shell leads the process group of everything it started.
    const int group = std::atoi(
        run("tmux -L " + name_ + " list-panes -t " + name_ + " -F '#{pane_pid}' 2>/dev/null")
            .c_str());
    // The process id had to be fetched before this, because list-panes needs the server that
    // close() ends.
    close();
    // A program that outlives its pane (still ending, or stuck) must not go on
    // running after the test: it is given a moment, then killed.
    if (group > 1) {
        // Signal 0 only asks whether the group still has members, for up to 100 rounds of 20 ms,
        // about two seconds. The guard above matters: atoi gives 0 when tmux printed nothing, and
        // kill with 0 or -1 would reach far beyond the pane.
        for (int i = 0; i < 100 && ::kill(-group, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(-group, SIGKILL);
    }
    std::remove(status_file_.c_str());
}

void TmuxSession::send_keys(const std::string& keys) {
    // The keys are left unquoted so the shell splits them into separate key names, as in "M-z
    // Enter".
    run("tmux -L " + name_ + " send-keys -t " + name_ + " " + keys);
}

void TmuxSession::send_text(const std::string& text) {
    // With -l tmux types the characters as they are, so the text "Enter" arrives as five letters
    // and not as the key.
    run("tmux -L " + name_ + " send-keys -t " + name_ + " -l " + quote(text));
}

std::vector<std::string> TmuxSession::capture_rows() const {
    std::string out = run("tmux -L " + name_ + " capture-pane -p -t " + name_);
    std::vector<std::string> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        line.erase(line.find_last_not_of(' ') + 1);
        rows.push_back(line);
    }
    return rows;
}

std::string TmuxSession::row(int n) const {
    const std::vector<std::string> rows = capture_rows();
    return n >= 1 && n <= static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(n - 1)]
                                                        : "";
}

std::string TmuxSession::capture() const {
    std::string s;
    for (const std::string& r : capture_rows()) s += r + "\n";
    return s;
}

std::string TmuxSession::cursor() const {
    std::string out =
        run("tmux -L " + name_ + " display -p -t " + name_ + " '#{cursor_x},#{cursor_y}'");
    out.erase(out.find_last_not_of('\n') + 1);
    return out;
}

std::string TmuxSession::capture_escaped() const {
    return run("tmux -L " + name_ + " capture-pane -p -e -t " + name_);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so a zero timeout still gives it one try.
    do {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool TmuxSession::wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return capture().find(text) != std::string::npos; }, timeout);
}

int TmuxSession::wait_exit(std::chrono::milliseconds timeout) {
    return wait_for_number(status_file_, timeout);
}

bool TmuxSession::running() const {
    std::ifstream f(status_file_);
    int code;
    // A missing file and one the shell has created but not yet filled both fail to yield a number,
    // and both count as still running.
    return !(f >> code);
}

bool TmuxSession::close() const {
    return run_command("tmux -L " + name_ + " kill-server >/dev/null 2>&1").status == 0;
}

bool TmuxSession::resize(int columns, int rows) const {
    return run_command("tmux -L " + name_ + " resize-window -t " + name_ + " -x " +
                       std::to_string(columns) + " -y " + std::to_string(rows))
               .status == 0;
}

std::string TmuxSession::pane_tty() const {
    std::string out = run("tmux -L " + name_ + " display -p -t " + name_ + " '#{pane_tty}'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace kvl::test
