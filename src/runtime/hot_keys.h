// The sysop's hot keys on the local keyboard, with chat, throwing the caller
// out and hanging up.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/short_string.h"

namespace kvl {

// Key values as read_local_key gives them: scan code + 128.
constexpr std::uint8_t kKeyF1 = 187;
constexpr std::uint8_t kKeyF10 = 196;
constexpr std::uint8_t kKeyHome = 199;
constexpr std::uint8_t kKeyUp = 200;
constexpr std::uint8_t kKeyPgUp = 201;
constexpr std::uint8_t kKeyLeft = 203;
constexpr std::uint8_t kKeyRight = 205;
constexpr std::uint8_t kKeyEnd = 207;
constexpr std::uint8_t kKeyDown = 208;
constexpr std::uint8_t kKeyPgDn = 209;
constexpr std::uint8_t kKeyInsert = 210;
constexpr std::uint8_t kKeyDelete = 211;
constexpr std::uint8_t kKeyAltQ = 144;
constexpr std::uint8_t kKeyAltT = 148;
constexpr std::uint8_t kKeyAltS = 159;
constexpr std::uint8_t kKeyAltG = 162;
constexpr std::uint8_t kKeyAltH = 163;
constexpr std::uint8_t kKeyAltZ = 172;
constexpr std::uint8_t kKeyAltC = 174;

constexpr int kExitThrownOut = 1;
constexpr int kExitHungUp = 96;

constexpr int kAccessStep = 5;
constexpr int kAccessMax = 255;
constexpr unsigned kClickHz = 200;
constexpr unsigned kClickMs = 5;
constexpr unsigned kSweepLowHz = 2000;
constexpr unsigned kSweepHighHz = 4000;
constexpr int kCountdownFrom = 5;
constexpr unsigned kCountdownStepMs = 200;
constexpr std::size_t kFileNameInputMax = 76;

constexpr std::string_view kTypeFilePrompt =
    "[ ^Enter path & name on file to type or ESC to quit^ ]";
constexpr std::string_view kSendFilePrompt =
    "[ ^Enter path & name on file to send or ESC to quit^ ]";
constexpr std::string_view kChatStartFile = "chatstar";
constexpr std::string_view kChatEndFile = "chatend";

// Carries out the key's action and sets it to 0 when it is a hot key;
// leaves any other key to the door program.
void sysop_hot_key(std::uint8_t& key);

void chat();
[[noreturn]] void throw_out();
[[noreturn]] void hang_up();
// The file-name prompt on the bar rows; empty when cancelled.
String prompt_file_name(std::string_view prompt);
// How many waits for the sysop's own keys are running (a chat, a file-name
// prompt, or a prompt within a chat); one ESC from the local keyboard ends each.
int sysop_waits();
void click();
// The speaker swept a step of 1 Hz a millisecond from one frequency to the other.
void sweep(unsigned from_hz, unsigned to_hz);
void send_garbage();

// The garbage generator: fixed seed, so every run draws the same sequence.
// A number from 0 to range - 1.
std::uint32_t garbage_random(std::uint32_t range);

// Module start: the garbage generator back to its seed.
void init_hot_keys();

}  // namespace kvl
