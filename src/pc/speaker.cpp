#include "pc/speaker.h"

#include "pc/clock.h"

namespace pc::speaker {

namespace {

// The bell is rung at most this often, however many tones are played.
constexpr std::int64_t kBellIntervalUs = 250'000;

struct State {
    std::vector<Event> log;
    unsigned hz = 0;
    BellHook bell = nullptr;
    std::int64_t last_bell_us = -kBellIntervalUs;
};
State st;

void record(unsigned hz) {
    std::int64_t now = clock::now_us();
    st.log.push_back({now, hz});
    // Keep the log bounded for long runs: tests look at recent events.
    if (st.log.size() > 1'000'000) st.log.erase(st.log.begin(), st.log.begin() + 500'000);
    if (hz != 0 && st.hz == 0 && st.bell && now - st.last_bell_us >= kBellIntervalUs) {
        st.last_bell_us = now;
        st.bell();
    }
    st.hz = hz;
}

}  // namespace

void init() {
    BellHook bell = st.bell;
    st = State{};
    st.bell = bell;
}

void sound(unsigned hz) {
    if (hz != st.hz) record(hz);
}

void no_sound() {
    if (st.hz != 0) record(0);
}

const std::vector<Event>& log() {
    return st.log;
}
void clear_log() {
    st.log.clear();
}
void set_bell_hook(BellHook hook) {
    st.bell = hook;
}

}  // namespace pc::speaker
