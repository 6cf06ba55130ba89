// The player's side for tests: a host API reference with a playback control that keeps real state and
// any number of consoles that record their lines. Install it with fake_host::install().
#pragma once
#include "host/console.h"
#include "host/host_api.h"
#include "host/playback_control.h"
#include "tests/support/fake_menu.h"

#include <string>
#include <vector>

class fake_playback_control : public playback_control {
public:
    enum state_t { stopped, playing, paused };

    state_t state = stopped;
    int volume_steps = 0;  // volume up minus volume down
    bool muted = false;
    double position = 0.0;
    std::vector<std::string> calls;  // "start(1,0)", "stop", "is_paused", "pause(1)", "seek(-5)", ...
    int references = 0;              // add_ref minus release, to find leaked references

    int service_release() override;
    int service_add_ref() override;
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override;
    void reserved_3() override {}
    void start(t_track_command command, bool paused_start) override;
    void stop() override;
    void reserved_6() override {}
    bool is_paused() override;
    void pause(bool state) override;
    void reserved_9() override {}
    void reserved_10() override {}
    void reserved_11() override {}
    void reserved_12() override {}
    void volume_up() override;
    void volume_down() override;
    void volume_mute_toggle() override;
    void reserved_16() override {}
    void playback_seek_delta(double seconds) override;
};

// Final: the host deletes its consoles through this type, which has no virtual destructor by design.
class fake_console final : public console_receiver {
public:
    std::vector<std::string> lines;
    std::vector<t_size> lengths;  // as passed, one per line
    int references = 0;

    int service_release() override;
    int service_add_ref() override;
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override;
    void print(const char* text, t_size length) override;
};

class fake_host : public foobar2000_api {
public:
    fake_playback_control playback;
    std::vector<fake_console*> consoles;  // every instance the host offers, in index order
    int playback_instances = 1;           // how many playback controls the host claims to have
    std::vector<fake_menu_commands*> menu_commands;  // not owned
    std::vector<fake_menu_group*> menu_groups;       // not owned

    fake_host();
    ~fake_host();
    fake_host(const fake_host&) = delete;
    fake_host& operator=(const fake_host&) = delete;

    // Makes this the host API reference and declares services available; restores the previous ones
    // on destruction.
    void install();

    // Lines of the first console.
    const std::vector<std::string>& lines() const { return consoles.front()->lines; }
    void clear_lines();

    t_service_class_ref service_enum_find_class(const GUID& guid) override;
    bool service_enum_create(service_ptr_t<service_base>& out, t_service_class_ref c, t_size index) override;
    t_size service_enum_get_count(t_service_class_ref c) override;

private:
    foobar2000_api* previous_ = nullptr;
    bool previous_available_ = false;
    bool installed_ = false;
};
