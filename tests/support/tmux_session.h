// Drives the real binary inside a detached tmux session: type keys with
// send-keys, read the screen with capture-pane, collect the exit code.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kvl::test {

class TmuxSession {
  public:
    // Starts `command` (run by sh) in a new session of the given size, with
    // the environment assignments put in front of it.
    TmuxSession(const std::string& command, const std::vector<std::string>& environment,
                int columns = 80, int rows = 25);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // tmux key names or literal text.
    void send_keys(const std::string& keys);
    void send_text(const std::string& text);
    // The visible screen, rows joined by '\n', trailing blanks removed.
    std::string capture() const;
    std::vector<std::string> capture_rows() const;
    // One row of it, 1-based; empty beyond the last.
    std::string row(int n) const;
    // With colour escapes, as tmux capture-pane -e gives them.
    std::string capture_escaped() const;
    // Waits until the screen holds the text; false on time-out.
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits for the program to end; its exit code, or -1 on time-out.
    int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running() const;
    // As when the sysop closes the terminal window: the pane and everything
    // in it get the hang-up; false when tmux refused.
    bool close() const;
    // As when the sysop resizes the terminal window; false when tmux refused.
    bool resize(int columns, int rows) const;
    // Where the cursor is, as "column,row" from 0,0 at the top left.
    std::string cursor() const;
    // The pane's terminal device, as a program in it would open it.
    std::string pane_tty() const;
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    std::string status_file_;
};

bool tmux_available();

// Checks done() every 50 ms, as a pane is read, until it holds; false on time-out.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace kvl::test
