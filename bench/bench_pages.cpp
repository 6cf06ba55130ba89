// bench_pages: how long the component's preferences pages take to be ready, with and without device
// nodes of the Ports class in the prefix. It loads foo_kavu.dll as the player does (a console is the
// only service it offers), makes the nodes it is asked for (as tools/kavu-devnode does), then opens
// each page that it names through the page interface v1 (create) a number of times on a window of
// its own: "ready" is the time create takes, which is what the player waits for. For the Receiver
// page it also times, apart, how long its list of the system's ports takes to come in after that
// (the listing runs off the player's thread). The nodes are removed again at the end.
//
//   bench_pages.exe --dll PATH --nodes N --rounds N [--pages kavu,Receiver]
#include "bench/bench_common.h"
#include "host/entry.h"
#include "host/host_api.h"
#include "host/console.h"
#include "host/preferences_page.h"
#include "prefs/resource.h"
#include "tools/kavu-devnode/devnode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr GUID console_guid = {0x90df5270, 0x65bb, 0x4dba, {0xba, 0xf5, 0x86, 0xbe, 0x9e, 0x59, 0xdc, 0x20}};
constexpr DWORD listing_bound_ms = 30000;

class quiet_console : public console_receiver {
public:
    int service_release() override { return 1; }
    int service_add_ref() override { return 1; }
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override {
        return service_query_own<service_base>(this, console_guid, out, guid);
    }
    void print(const char*, t_size) override {}
};
quiet_console g_console;

class pages_api : public foobar2000_api {
public:
    t_service_class_ref service_enum_find_class(const GUID& guid) override {
        return guid_equal(guid, console_guid) ? &g_console : nullptr;
    }
    bool service_enum_create(service_ptr_t<service_base>& out, t_service_class_ref c, t_size index) override {
        if (index != 0 || c != &g_console) return false;
        out.copy(&g_console);
        return true;
    }
    t_size service_enum_get_count(t_service_class_ref c) override { return c ? 1 : 0; }
};
pages_api g_api;

preferences_page* find_page(foobar2000_client* client, const char* name) {
    int guard = 0;
    for (service_factory_base* f = client->service_factory_list(); f && guard < 1000; f = f->next, ++guard) {
        if (!f->class_guid || !guid_equal(*f->class_guid, preferences_page::class_guid)) continue;
        service_ptr_t<service_base> instance;
        f->instance_create(instance);
        auto* page = static_cast<preferences_page*>(instance.get());
        if (page && std::strcmp(page->get_name(), name) == 0) return page;
    }
    return nullptr;
}

void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Pumps until the Receiver page's status no longer says that it is looking; -1 when it still does.
double listed_ms(HWND page, double since) {
    const double start = bench::now_ms();
    for (;;) {
        pump();
        wchar_t status[128] = L"";
        GetDlgItemTextW(page, IDC_RECEIVER_STATUS, status, 128);
        if (std::wcsncmp(status, L"Looking", 7) != 0) return bench::now_ms() - since;
        if (bench::now_ms() - start > listing_bound_ms) return -1;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

struct figures {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    void say(const char* what, const char* page, int nodes) {
        if (ms.empty()) return;
        std::sort(ms.begin(), ms.end());
        bench::say("pages: %s %s nodes=%d rounds=%u median_ms=%.2f min_ms=%.2f max_ms=%.2f", page, what, nodes, static_cast<unsigned>(ms.size()),
                   ms[ms.size() / 2], ms.front(), ms.back());
    }
};

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring dll, nodes_text, rounds_text, pages_text = L"kavu,Receiver";
    if (!bench::read_options(argc, argv, {{L"--dll", &dll, nullptr}, {L"--nodes", &nodes_text, nullptr},
                                          {L"--rounds", &rounds_text, nullptr}, {L"--pages", &pages_text, nullptr}},
                             "usage: bench_pages.exe --dll PATH --nodes N --rounds N [--pages kavu,Receiver]\n",
                             "bench_pages: --dll, --nodes and --rounds are needed\n"))
        return 2;
    const int nodes = _wtoi(nodes_text.c_str());
    const int rounds = std::max(1, _wtoi(rounds_text.c_str()));

    HMODULE module = LoadLibraryW(dll.c_str());
    if (!module) {
        std::fprintf(stderr, "bench_pages: cannot load %ls (%lu)\n", dll.c_str(), GetLastError());
        return 1;
    }
    auto get_interface = reinterpret_cast<foobar2000_get_interface_t>(
        reinterpret_cast<void*>(GetProcAddress(module, "foobar2000_get_interface")));
    foobar2000_client* client = get_interface ? get_interface(&g_api, module) : nullptr;
    if (!client) return 1;
    client->set_services_available(true);

    std::vector<std::wstring> made;
    for (int n = 0; n < nodes; ++n) {
        kavu_devnode::node node;
        node.instance_id = L"USB\\VID_1A86&PID_7523\\5&BENCH&0&" + std::to_wstring(n);
        node.port_name = L"COM" + std::to_wstring(100 + n);
        node.friendly_name = L"USB-SERIAL CH340 (" + node.port_name + L")";
        node.hardware_ids = {L"USB\\VID_1A86&PID_7523&REV_0264"};
        kavu_devnode::remove(node.instance_id);  // left by a run cut short
        const DWORD error = kavu_devnode::add(node);
        if (error != ERROR_SUCCESS) {
            std::fprintf(stderr, "bench_pages: node %d: %s\n", n, kavu_devnode::error_text(error).c_str());
            break;
        }
        made.push_back(node.instance_id);
    }

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"benchpages";
    RegisterClassExW(&wc);
    HWND frame = CreateWindowExW(0, wc.lpszClassName, L"bench: Preferences", WS_OVERLAPPEDWINDOW, 0, 0, 480, 560,
                                 nullptr, nullptr, wc.hInstance, nullptr);
    int status = frame ? 0 : 1;
    size_t at = 0;
    while (frame && at <= pages_text.size()) {
        const size_t comma = std::min(pages_text.find(L',', at), pages_text.size());
        const std::string name = narrow(pages_text.substr(at, comma - at));
        at = comma + 1;
        preferences_page* page = find_page(client, name.c_str());
        if (!page) {
            bench::say("pages: %s missing", name.c_str());
            continue;
        }
        figures ready, listed;
        for (int r = 0; r < rounds; ++r) {
            const double start = bench::now_ms();
            HWND window = page->create(frame);
            const double done = bench::now_ms();
            if (!window) {
                status = 1;
                break;
            }
            ready.add(done - start);
            if (name == "Receiver") {
                const double ms = listed_ms(window, start);
                if (ms >= 0) listed.add(ms);
            }
            DestroyWindow(window);
            pump();
        }
        ready.say("ready", name.c_str(), static_cast<int>(made.size()));
        listed.say("listed", name.c_str(), static_cast<int>(made.size()));
    }
    if (frame) DestroyWindow(frame);
    for (const std::wstring& id : made) kavu_devnode::remove(id);
    client->set_services_available(false);
    return status;
}
