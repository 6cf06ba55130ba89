// A receiver with a scripted serial line, a controlled clock and the fake player, for driving
// handle_port_notification directly.
#pragma once
#include "receiver/code_window.h"
#include "receiver/dispatch.h"
#include "receiver/learning.h"
#include "settings/settings.h"
#include "tests/support/fake_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

// The bytes waiting in the port and the tick count, behind the receiver's seams.
struct scripted_line {
    static inline std::deque<std::uint8_t> queue;
    static inline std::uint32_t now = 0;
    static inline int reads = 0;  // read calls, including those that found nothing
    static inline int renotifications = 0;  // notifications the dispatch asked for itself

    static void notify_again() { ++renotifications; }

    static std::uint32_t tick_count() { return now; }
    static std::uint32_t read_byte(std::uint8_t* byte) {
        ++reads;
        if (queue.empty()) return 0;
        *byte = queue.front();
        queue.pop_front();
        return 1;
    }
};

using bytes = std::vector<std::uint8_t>;
using lines = std::vector<std::string>;

class receiver_test : public ::testing::Test {
protected:
    static constexpr std::uint32_t start_time = 1000000;

    fake_host host;

    void SetUp() override {
        saved_seams_ = g_receiver_seams;
        saved_page_ = g_learning_page;
        g_receiver_seams = {scripted_line::tick_count, scripted_line::read_byte, scripted_line::notify_again};
        host.install();
        start_over();
    }

    void TearDown() override {
        g_receiver_seams = saved_seams_;
        g_learning_page = saved_page_;
        g_learning_target = 0;
        cfg_codelength = 4;
        cfg_commanddelay = 200;
        cfg_ircodes = t_ircodes{};
    }

    // Back to a freshly loaded module with the default settings and a port just opened.
    void start_over() {
        scripted_line::queue.clear();
        scripted_line::now = start_time;
        scripted_line::reads = 0;
        scripted_line::renotifications = 0;
        cfg_codelength = 4;
        cfg_commanddelay = 200;
        cfg_ircodes = t_ircodes{};
        g_learning_target = 0;
        forget_held_press();
        std::memset(g_code_window.storage, 0, sizeof g_code_window.storage);
        g_code_window.length = 0;
        g_code_window.capacity = code_window_t::storage_size;
        host.playback = fake_playback_control{};
        host.playback_instances = 1;
        host.clear_lines();
        port_opened();
    }

    // What a port open does to the receiving state.
    void port_opened() {
        g_code_window.capacity = effective_code_length();
        clear_code_window();
        g_last_command_time = 0;
        ok_received = false;
    }

    static void learn(unsigned slot, const bytes& code) {
        t_ircodes codes = cfg_ircodes;
        std::memcpy(codes.slots[slot], code.data(), code.size());
        cfg_ircodes = codes;
    }
    static bytes slot_bytes(unsigned slot) {
        const t_ircodes& codes = cfg_ircodes;
        return bytes(codes.slots[slot], codes.slots[slot] + t_ircodes::slot_size);
    }

    static void queue(const bytes& data) { scripted_line::queue.insert(scripted_line::queue.end(), data.begin(), data.end()); }
    static bytes still_queued() { return bytes(scripted_line::queue.begin(), scripted_line::queue.end()); }

    // One byte-received notification; the playback control must be released again after it.
    void notify() {
        handle_port_notification();
        EXPECT_EQ(host.playback.references, 0) << "playback control reference kept after the notification";
    }
    void receive(const bytes& data) {
        queue(data);
        notify();
    }

    static bytes window() { return bytes(g_code_window.storage, g_code_window.storage + g_code_window.length); }
    static bytes whole_storage() {
        return bytes(g_code_window.storage, g_code_window.storage + code_window_t::storage_size);
    }
    const lines& console() const { return host.lines(); }
    const lines& calls() const { return host.playback.calls; }

private:
    receiver_seams saved_seams_{};
    learning_page_seams saved_page_{};
};
