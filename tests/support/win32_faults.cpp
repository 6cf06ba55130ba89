/*
 * Puts a layer between the serial code and Windows: while a win32_faults object lives, the g_win32
 * table leads to the functions here, which either refuse a call with an arranged error or pass it
 * on to system_win32 and note what went through. Arrangements and records sit in one state object,
 * which the replacements reach through g_state and the test through the member functions. The
 * object is to be made on the thread whose message queue is to be watched. Its destructor restores
 * the table first and frees the state only once the calls under way have left.
 */
#include "tests/support/win32_faults.h"

#include <cwchar>
#include <map>
#include <set>

namespace {

// Holds the lock to the end of the scope, so the early returns below release it too.
class guard {
public:
    explicit guard(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
    ~guard() { LeaveCriticalSection(&lock_); }
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;

private:
    CRITICAL_SECTION& lock_;
};

// "\\.\COM3" and "COM3" are the same port; names are not case-sensitive.
std::wstring port_key(const wchar_t* path) {
    // The empty key that a null path gives also stands for "any device" in an arrangement.
    // Otherwise "\\.\com3" loses its first four characters and becomes "COM3".
    if (!path) return L"";
    if (std::wcsncmp(path, L"\\\\.\\", 4) == 0) path += 4;
    std::wstring key(path);
    for (wchar_t& c : key) c = static_cast<wchar_t>(towupper(c));
    return key;
}

// The messages of the serial code that the quota counts.
bool counted(UINT message) { return message >= WM_USER && message < 0xC000; }

}  // namespace

// Shared by the test and the serial code's threads. The lock is not held across calls into the
// system or into the power callback, so a call that blocks there does not stop the others.
struct win32_faults::state {
    CRITICAL_SECTION lock;
    // One arrangement: skip matching calls pass, the next times calls fail with error, and later
    // ones pass again. With skip 2 and times 1 only the third matching call fails. An empty device
    // or a message of 0 matches whatever the call brings.
    struct arranged {
        DWORD error = 0;
        unsigned skip = 0;
        unsigned times = 0;
        unsigned failed = 0;
        std::wstring device;
        UINT message = 0;
    } faults[call_count];

    bool one_handle = false;
    // Kept even while one_handle is off, so that switching it on later already knows the open
    // ports.
    std::map<HANDLE, std::wstring> open_ports;  // handles of serial ports, by port
    // Consulted only while one_handle is on.
    std::set<std::wstring> held_by_others;
    std::map<std::wstring, DWORD> slow;
    std::map<std::wstring, unsigned> opens;

    // 0 means no limit.
    unsigned quota = 0;
    DWORD quota_thread = 0;
    std::map<UINT, unsigned> waiting;  // posts to the quota thread not yet taken
    HHOOK hook = nullptr;

    // abort_left_set makes GetCommState report fAbortOnError for as long as abort_set holds;
    // abort_set follows the last SetCommState that succeeded.
    bool abort_left_set = false;
    bool abort_set = false;

    suspend_resume_subscription subscription{};
    bool subscribed = false;
    HANDLE system_registration = nullptr;
    unsigned registrations = 0;
    unsigned unregistrations = 0;
    DWORD last_callback_ms = 0;

    // SetTimer is not among the numbered calls, so its arrangement has a place of its own.
    arranged set_timer_fault;

    // The read tap.
    bool tapping = false;
    // Pending reads of a port, by their OVERLAPPED. An entry lives only while its read may still be
    // collected: a read that did not start, or whose port is closed, leaves none behind, since its
    // buffer (the listener's is on its thread's stack) can be gone before its OVERLAPPED's address is
    // used again.
    struct pending_read {
        HANDLE port;
        std::uint8_t* buffer;
        DWORD length;
    };
    // Keyed by the OVERLAPPED because GetOverlappedResult is given that address and not the
    // buffer.
    std::map<const OVERLAPPED*, pending_read> reads;
    win32_faults::read_tap tap;
    // A running total that take_tap() does not reset.
    std::size_t tapped = 0;

    state() { InitializeCriticalSection(&lock); }
    ~state() { DeleteCriticalSection(&lock); }

    // Whether this call fails now, and with what (the error is set).
    bool fails(call which, const std::wstring& device = L"", UINT message = 0) {
        guard g(lock);
        arranged& f = faults[which];
        if (f.times == 0) return false;
        // The filters come before the counting, so a call for another device or message uses up
        // neither skip nor times.
        if (!f.device.empty() && f.device != device) return false;
        if (f.message != 0 && f.message != message) return false;
        if (f.skip != 0) {
            --f.skip;
            return false;
        }
        --f.times;
        ++f.failed;
        SetLastError(f.error);
        return true;
    }
};

namespace {

// The serial code's threads may still be in one of the layer's calls as the object goes: the
// destructor takes the state away, then waits for the calls under way to leave before it frees it.
// A call that comes in after finds no state and goes straight to the system.
win32_faults::state* volatile g_state = nullptr;
volatile LONG g_calls_in = 0;
constexpr DWORD calls_in_bound_ms = 10000;

class entered {
public:
    entered() {
        // Counted before the pointer is read. The other way round, the destructor could see no
        // calls inside and free the state between the two steps.
        InterlockedIncrement(&g_calls_in);
        // An atomic read: the exchange can only replace null by null, so it changes nothing and
        // returns the current pointer.
        state_ = static_cast<win32_faults::state*>(
            InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&g_state), nullptr, nullptr));
    }
    ~entered() { InterlockedDecrement(&g_calls_in); }
    entered(const entered&) = delete;
    entered& operator=(const entered&) = delete;
    // False once the state is taken away; the replacement then hands its call straight to
    // system_win32.
    explicit operator bool() const { return state_ != nullptr; }
    win32_faults::state* operator->() const { return state_; }
    win32_faults::state& operator*() const { return *state_; }

private:
    win32_faults::state* state_;
};

HANDLE WINAPI fault_CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD creation,
                                DWORD flags, HANDLE templ) {
    const entered in;
    if (!in) return system_win32.CreateFileW(path, access, share, security, creation, flags, templ);
    win32_faults::state& s = *in;
    const std::wstring key = port_key(path);
    if (s.fails(win32_faults::create_file, key)) return INVALID_HANDLE_VALUE;
    DWORD slow_ms = 0;
    {
        guard g(s.lock);
        // Acts like a serial port that is already open: with COM3 held, an open of "\\.\com3" gets
        // ERROR_ACCESS_DENIED and never reaches the system.
        if (s.one_handle) {
            bool held = s.held_by_others.count(key) != 0;
            for (const auto& open : s.open_ports) held = held || open.second == key;
            if (held) {
                SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
        }
    }
    const HANDLE handle = system_win32.CreateFileW(path, access, share, security, creation, flags, templ);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    {
        guard g(s.lock);
        s.open_ports[handle] = key;
        ++s.opens[key];
        // Each overlapped open starts a new piece, which keeps the bytes of successive connections
        // apart in the tap.
        if (s.tapping && (flags & FILE_FLAG_OVERLAPPED)) s.tap.pieces.push_back({true, {}});
        const auto found = s.slow.find(key);
        // Only an open without FILE_FLAG_OVERLAPPED is slowed; the sleep itself comes after the
        // lock is released, so other threads' calls go on meanwhile.
        if (found != s.slow.end() && !(flags & FILE_FLAG_OVERLAPPED)) slow_ms = found->second;
    }
    if (slow_ms) Sleep(slow_ms);
    SetLastError(0);
    return handle;
}

BOOL WINAPI fault_CloseHandle(HANDLE handle) {
    const entered in;
    if (!in) return system_win32.CloseHandle(handle);
    {
        // The records go before the handle is closed. Windows may give the same value to another
        // thread's open right after, and erasing then would remove the new port's entry.
        guard g(in->lock);
        in->open_ports.erase(handle);
        for (auto read = in->reads.begin(); read != in->reads.end();)
            read = read->second.port == handle ? in->reads.erase(read) : std::next(read);
    }
    return system_win32.CloseHandle(handle);
}

DWORD WINAPI fault_GetFileType(HANDLE handle) {
    const entered in;
    if (!in) return system_win32.GetFileType(handle);
    // FILE_TYPE_UNKNOWN can also be a genuine answer; the caller tells the failure by the last
    // error, which fails() has set.
    if (in->fails(win32_faults::get_file_type)) return FILE_TYPE_UNKNOWN;
    return system_win32.GetFileType(handle);
}

BOOL WINAPI fault_GetCommState(HANDLE handle, LPDCB dcb) {
    const entered in;
    if (!in) return system_win32.GetCommState(handle, dcb);
    if (in->fails(win32_faults::get_comm_state)) return FALSE;
    if (!system_win32.GetCommState(handle, dcb)) return FALSE;
    guard g(in->lock);
    // Only the caller's copy of the DCB is changed; the real port's settings stay as they are.
    if (in->abort_left_set && in->abort_set) dcb->fAbortOnError = TRUE;
    return TRUE;
}

BOOL WINAPI fault_SetCommState(HANDLE handle, LPDCB dcb) {
    const entered in;
    if (!in) return system_win32.SetCommState(handle, dcb);
    if (in->fails(win32_faults::set_comm_state)) return FALSE;
    if (!system_win32.SetCommState(handle, dcb)) return FALSE;
    guard g(in->lock);
    // Noted only after the system took the settings, so a refused SetCommState leaves the record
    // as it was.
    in->abort_set = dcb->fAbortOnError != 0;
    return TRUE;
}

BOOL WINAPI fault_GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    const entered in;
    if (!in) return system_win32.GetCommTimeouts(handle, timeouts);
    if (in->fails(win32_faults::get_comm_timeouts)) return FALSE;
    return system_win32.GetCommTimeouts(handle, timeouts);
}

BOOL WINAPI fault_SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    const entered in;
    if (!in) return system_win32.SetCommTimeouts(handle, timeouts);
    if (in->fails(win32_faults::set_comm_timeouts)) return FALSE;
    return system_win32.SetCommTimeouts(handle, timeouts);
}

BOOL WINAPI fault_ClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT status) {
    const entered in;
    if (!in) return system_win32.ClearCommError(handle, errors, status);
    if (in->fails(win32_faults::clear_comm_error)) return FALSE;
    return system_win32.ClearCommError(handle, errors, status);
}

BOOL WINAPI fault_ReadFile(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED io) {
    const entered in;
    if (!in) return system_win32.ReadFile(handle, buffer, length, read, io);
    if (in->fails(win32_faults::read_file)) return FALSE;
    if (io) {
        // Noted before the read starts: its result may be asked for at once by another thread.
        guard g(in->lock);
        if (in->tapping) in->reads[io] = win32_faults::state::pending_read{handle, static_cast<std::uint8_t*>(buffer), length};
    }
    const BOOL started = system_win32.ReadFile(handle, buffer, length, read, io);
    if (!started && io) {
        // Saved first, because taking the lock and changing the map could overwrite it before the
        // caller asks.
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            // It never started: no result of it is ever asked for.
            guard g(in->lock);
            const auto found = in->reads.find(io);
            // The entry is erased only if it still names this buffer; otherwise it belongs to a
            // different read that uses the same OVERLAPPED.
            if (found != in->reads.end() && found->second.buffer == buffer) in->reads.erase(found);
        }
        SetLastError(error);
    }
    return started;
}

BOOL WINAPI fault_WriteFile(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED io) {
    const entered in;
    if (!in) return system_win32.WriteFile(handle, buffer, length, written, io);
    if (in->fails(win32_faults::write_file)) return FALSE;
    return system_win32.WriteFile(handle, buffer, length, written, io);
}

// A read's result as its caller gets it: what it brought goes to the tap, or counts as destroyed.
void tap_read(win32_faults::state& s, HANDLE port, const OVERLAPPED* io, DWORD transferred, DWORD given) {
    guard g(s.lock);
    if (!s.tapping || given == ERROR_IO_INCOMPLETE) return;  // still pending: asked again later
    const auto found = s.reads.find(io);
    if (found == s.reads.end()) return;  // a write, or a read from before the tap
    if (found->second.port != port) return;  // another port's transfer that has the address now
    const std::uint8_t* bytes = found->second.buffer;
    // Never copies past the end of the buffer that the read was given.
    if (transferred > found->second.length) transferred = found->second.length;
    // Erased as soon as the result is final, so asking for it twice does not record the bytes
    // twice.
    s.reads.erase(found);
    if (transferred == 0) return;
    // Bytes that come with success, a cancel or a timeout count as delivered. With any other error
    // they count as lost: 5 bytes given together with ERROR_GEN_FAILURE add 5 to destroyed and
    // nothing to the pieces.
    if (given == 0 || given == ERROR_OPERATION_ABORTED || given == ERROR_TIMEOUT) {
        // Bytes with no open seen since the tap was last emptied get a piece marked false.
        if (s.tap.pieces.empty()) s.tap.pieces.push_back({false, {}});
        s.tap.pieces.back().bytes.insert(s.tap.pieces.back().bytes.end(), bytes, bytes + transferred);
        s.tapped += transferred;
    } else {
        s.tap.destroyed += transferred;
    }
}

BOOL WINAPI fault_GetOverlappedResult(HANDLE handle, LPOVERLAPPED io, LPDWORD transferred, BOOL wait) {
    const entered in;
    if (!in) return system_win32.GetOverlappedResult(handle, io, transferred, wait);
    // The system is asked even when a failure is arranged, since only its answer tells how many
    // bytes the failure costs.
    const BOOL result = system_win32.GetOverlappedResult(handle, io, transferred, wait);
    const DWORD error = GetLastError();
    // Each call counts against skip and times, one that finds its transfer still pending included.
    const bool failed = in->fails(win32_faults::get_overlapped_result);
    const DWORD given = failed ? GetLastError() : result ? 0 : error;
    tap_read(*in, handle, io, transferred ? *transferred : 0, given);
    if (failed) return FALSE;
    SetLastError(error);
    return result;
}

BOOL WINAPI fault_CancelIoEx(HANDLE handle, LPOVERLAPPED io) {
    const entered in;
    if (!in) return system_win32.CancelIoEx(handle, io);
    if (in->fails(win32_faults::cancel_io)) return FALSE;
    return system_win32.CancelIoEx(handle, io);
}

BOOL WINAPI fault_PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const entered in;
    if (!in) return system_win32.PostMessageW(window, message, wparam, lparam);
    win32_faults::state& s = *in;
    if (s.fails(win32_faults::post_message, L"", message)) return FALSE;
    // A post without a window, or to another thread's window, is neither counted nor limited.
    const bool to_quota_thread = window && GetWindowThreadProcessId(window, nullptr) == s.quota_thread;
    if (to_quota_thread && counted(message)) {
        guard g(s.lock);
        unsigned all = 0;
        for (const auto& w : s.waiting) all += w.second;
        // The limit is on the sum over the counted messages: with a quota of 3, two waiting posts
        // of one message and one of another make the next post fail.
        if (s.quota != 0 && all >= s.quota) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        // Counted before the post, so that the thread cannot take it first.
        ++s.waiting[message];
    }
    if (system_win32.PostMessageW(window, message, wparam, lparam)) return TRUE;
    const DWORD error = GetLastError();
    if (to_quota_thread && counted(message)) {
        guard g(s.lock);
        // The message never reached the queue, so the hook will not see it; without this step it
        // would take up quota for good.
        --s.waiting[message];
    }
    SetLastError(error);
    return FALSE;
}

// Sees every posted message that the quota thread takes from its queue.
LRESULT CALLBACK taken_message(int code, WPARAM remove, LPARAM message) {
    // A peek that leaves the message in the queue is passed over, or the same message would be
    // counted off twice.
    if (code == HC_ACTION && remove == PM_REMOVE && g_state) {
        const MSG* msg = reinterpret_cast<const MSG*>(message);
        guard g(g_state->lock);
        const auto found = g_state->waiting.find(msg->message);
        // Messages that did not come through the layer, or lie outside the counted range, have no
        // count to lower.
        if (found != g_state->waiting.end() && found->second != 0) --found->second;
    }
    return CallNextHookEx(nullptr, code, remove, message);
}

HANDLE WINAPI fault_RegisterSuspendResumeNotification(HANDLE recipient, DWORD flags) {
    const entered in;
    if (!in) return system_win32.RegisterSuspendResumeNotification(recipient, flags);
    win32_faults::state& s = *in;
    const HANDLE system = system_win32.RegisterSuspendResumeNotification(recipient, flags);
    guard g(s.lock);
    if (flags == device_notify_callback && recipient) {
        // The copy is what power_event() calls later, so it does not depend on the caller's
        // structure.
        s.subscription = *static_cast<const suspend_resume_subscription*>(recipient);
        s.subscribed = true;
    }
    s.system_registration = system;
    ++s.registrations;
    // Under Wine the system's may be missing: the registration is the layer's own then.
    return system ? system : reinterpret_cast<HANDLE>(&s.subscription);
}

BOOL WINAPI fault_UnregisterSuspendResumeNotification(HANDLE registration) {
    const entered in;
    if (!in) return system_win32.UnregisterSuspendResumeNotification(registration);
    win32_faults::state& s = *in;
    HANDLE system = nullptr;
    {
        guard g(s.lock);
        // Cleared before the system is told, so power_event() starts no new callback from here on.
        s.subscribed = false;
        ++s.unregistrations;
        system = s.system_registration;
        s.system_registration = nullptr;
    }
    // The layer's own registration is just an address inside the state and means nothing to the
    // system, so it is answered with TRUE alone.
    if (system && registration == system) return system_win32.UnregisterSuspendResumeNotification(system);
    return TRUE;
}

UINT_PTR WINAPI fault_SetTimer(HWND window, UINT_PTR id, UINT ms, TIMERPROC procedure) {
    {
        win32_faults::state& s = *g_state;
        guard g(s.lock);
        win32_faults::state::arranged& f = s.set_timer_fault;
        // Same order as in fails(): with skip 1 and times 2 the first timer is set, the next two
        // calls return 0 and the fourth is set again.
        if (f.times != 0 && f.skip != 0) {
            --f.skip;
        } else if (f.times != 0) {
            --f.times;
            ++f.failed;
            SetLastError(f.error);
            return 0;
        }
    }
    return system_win32.SetTimer(window, id, ms, procedure);
}

// What the callback thread needs, copied so that it touches neither the state nor its lock.
struct power_call {
    suspend_resume_subscription subscription;
    ULONG event;
};

DWORD WINAPI call_back_as_the_system(void* parameter) {
    const power_call* call = static_cast<const power_call*>(parameter);
    call->subscription.callback(call->subscription.context, call->event, nullptr);
    return 0;
}

}  // namespace

const char* win32_faults::name_of(call which) {
    // Indexed by the call's value, so the names must stand in the order of the enumeration.
    static const char* const names[call_count] = {
        "CreateFileW",     "GetFileType", "GetCommState", "SetCommState", "GetCommTimeouts", "SetCommTimeouts",
        "WriteFile", "GetOverlappedResult", "ClearCommError", "ReadFile", "CancelIoEx", "PostMessageW"};
    return which < call_count ? names[which] : "?";
}

win32_faults::win32_faults() : state_(new state) {
    // Set before the table is switched, so that the first replaced call already finds the state.
    g_state = state_;
    state_->quota_thread = GetCurrentThreadId();
    g_win32.CreateFileW = fault_CreateFileW;
    g_win32.CloseHandle = fault_CloseHandle;
    g_win32.GetFileType = fault_GetFileType;
    g_win32.GetCommState = fault_GetCommState;
    g_win32.SetCommState = fault_SetCommState;
    g_win32.GetCommTimeouts = fault_GetCommTimeouts;
    g_win32.SetCommTimeouts = fault_SetCommTimeouts;
    g_win32.ClearCommError = fault_ClearCommError;
    g_win32.ReadFile = fault_ReadFile;
    g_win32.WriteFile = fault_WriteFile;
    g_win32.GetOverlappedResult = fault_GetOverlappedResult;
    g_win32.CancelIoEx = fault_CancelIoEx;
    g_win32.PostMessageW = fault_PostMessageW;
    g_win32.RegisterSuspendResumeNotification = fault_RegisterSuspendResumeNotification;
    g_win32.UnregisterSuspendResumeNotification = fault_UnregisterSuspendResumeNotification;
    g_win32.SetTimer = fault_SetTimer;
    // Hooks this thread's queue only; without the hook the waiting counts would never go down and
    // a quota would stay used up.
    state_->hook = SetWindowsHookExW(WH_GETMESSAGE, taken_message, nullptr, GetCurrentThreadId());
}

win32_faults::~win32_faults() {
    // The order matters: with the table restored new calls pass the layer by, with g_state cleared
    // late ones find no state, and only then does waiting for the count to reach 0 prove that
    // nobody uses the state.
    g_win32 = system_win32;
    if (state_->hook) UnhookWindowsHookEx(state_->hook);
    InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_state), nullptr);
    // Bounded: a call of the layer's waits at most a slow probe's time. One that is still in after
    // that keeps its state, which is then never freed.
    const DWORD start = GetTickCount();
    while (InterlockedCompareExchange(&g_calls_in, 0, 0) != 0) {
        // The unsigned difference stays right when GetTickCount wraps round to 0.
        if (GetTickCount() - start > calls_in_bound_ms) return;
        Sleep(1);
    }
    delete state_;
}

void win32_faults::fail(call which, DWORD error, unsigned skip, unsigned times, const std::wstring& device,
                        UINT message) {
    guard g(state_->lock);
    // There is one arrangement for each call, so a new one replaces the old and restarts its
    // failure count.
    state::arranged& f = state_->faults[which];
    f.error = error;
    f.skip = skip;
    f.times = times;
    f.failed = 0;
    // Only CreateFileW passes a device and only PostMessageW a message. An arrangement for any
    // other call that names one of them never matches.
    f.device = port_key(device.c_str());
    f.message = message;
}

unsigned win32_faults::failed(call which) const {
    guard g(state_->lock);
    return state_->faults[which].failed;
}

void win32_faults::clear_failures() {
    guard g(state_->lock);
    // Only times is cleared, so failed() still tells how many calls had failed before.
    for (auto& f : state_->faults) f.times = 0;
    state_->set_timer_fault.times = 0;
}

void win32_faults::one_handle_per_port(bool on) {
    guard g(state_->lock);
    // Applies to opens from now on; handles that are already open stay usable.
    state_->one_handle = on;
}

void win32_faults::hold_port(const std::wstring& device, bool held) {
    guard g(state_->lock);
    if (held)
        state_->held_by_others.insert(port_key(device.c_str()));
    else
        state_->held_by_others.erase(port_key(device.c_str()));
}

void win32_faults::slow_probe(const std::wstring& device, DWORD ms) {
    guard g(state_->lock);
    state_->slow[port_key(device.c_str())] = ms;
}

unsigned win32_faults::opens_of(const std::wstring& device) const {
    guard g(state_->lock);
    // Counts opens that succeeded, overlapped or not; refused and failed ones are left out.
    const auto found = state_->opens.find(port_key(device.c_str()));
    return found == state_->opens.end() ? 0 : found->second;
}

void win32_faults::post_quota(unsigned quota) {
    guard g(state_->lock);
    state_->quota = quota;
    // The hook sits on the constructor's thread, so this has to be called from there for the
    // counts to fall again. Posts already waiting count towards the new quota.
    state_->quota_thread = GetCurrentThreadId();
}

unsigned win32_faults::posts_waiting(UINT message) const {
    guard g(state_->lock);
    const auto found = state_->waiting.find(message);
    return found == state_->waiting.end() ? 0 : found->second;
}

void win32_faults::abort_on_error_left_set(bool on) {
    guard g(state_->lock);
    // Both are set, so the port looks as if an earlier user had left the flag on, until a
    // SetCommState without it succeeds.
    state_->abort_left_set = on;
    state_->abort_set = on;
}

bool win32_faults::abort_on_error_set() const {
    guard g(state_->lock);
    return state_->abort_set;
}

bool win32_faults::registered() const {
    guard g(state_->lock);
    return state_->subscribed;
}

unsigned win32_faults::registrations() const {
    guard g(state_->lock);
    return state_->registrations;
}

unsigned win32_faults::unregistrations() const {
    guard g(state_->lock);
    return state_->unregistrations;
}

bool win32_faults::power_event(ULONG event) {
    // On the heap: a callback that does not return in time keeps it.
    power_call* call = new power_call{};
    {
        guard g(state_->lock);
        if (!state_->subscribed || !state_->subscription.callback) {
            delete call;
            return false;
        }
        // Copied under the lock and called without it, so the callback may itself register,
        // unregister or use the port.
        call->subscription = state_->subscription;
    }
    // A registration left behind by a library that is gone: the system would call into nothing and
    // end the process; the test is told instead, at once.
    HMODULE module = nullptr;
    // Asks only whether the callback's address lies in a loaded module; the flag keeps the
    // module's reference count unchanged.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(call->subscription.callback)), &module)) {
        delete call;
        return false;
    }
    call->event = event;
    const DWORD start = GetTickCount();
    // A thread of its own lets the wait below be bounded even if the callback hangs.
    const HANDLE thread = CreateThread(nullptr, 0, call_back_as_the_system, call, 0, nullptr);
    if (!thread) {
        delete call;
        return false;
    }
    const bool returned = WaitForSingleObject(thread, power_callback_bound_ms) == WAIT_OBJECT_0;
    CloseHandle(thread);
    {
        guard g(state_->lock);
        // Recorded after a timeout too, and then it is about power_callback_bound_ms or more.
        state_->last_callback_ms = GetTickCount() - start;
    }
    // The thread may still be reading call, so it is not freed here.
    if (!returned) return false;
    delete call;
    return true;
}

DWORD win32_faults::last_power_callback_ms() const {
    guard g(state_->lock);
    return state_->last_callback_ms;
}

void win32_faults::fail_set_timer(DWORD error, unsigned skip, unsigned times) {
    guard g(state_->lock);
    state::arranged& f = state_->set_timer_fault;
    f.error = error;
    f.skip = skip;
    f.times = times;
    f.failed = 0;
}

unsigned win32_faults::set_timer_failures() const {
    guard g(state_->lock);
    return state_->set_timer_fault.failed;
}

// --- the read tap ----------------------------------------------------------------------------------

void win32_faults::tap_reads(bool on) {
    guard g(state_->lock);
    state_->tapping = on;
    // Ends the tracking of pending reads; bytes already collected stay until take_tap().
    if (!on) state_->reads.clear();
}

win32_faults::read_tap win32_faults::take_tap() {
    guard g(state_->lock);
    read_tap taken = std::move(state_->tap);
    // Moving empties the containers but leaves plain numbers as they were, so a fresh tap is
    // assigned to bring destroyed back to its initial value.
    state_->tap = read_tap{};
    return taken;
}

std::size_t win32_faults::tapped_bytes() const {
    guard g(state_->lock);
    return state_->tapped;
}
