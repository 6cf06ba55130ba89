// The few Win32, Winsock and C run-time functions the stand-in player uses, declared by hand from the
// documented API: it is compiled in Microsoft's mode, where no platform header is at hand.
#pragma once

// Declares by hand the types, constants, structs and imports that the program takes from kernel32,
// user32, Winsock and msvcrt. The scalar and handle types come first because every later section
// is built from them. The system DLLs read and write these structs directly, so field order,
// widths and values must match the Windows ABI; neither compiler nor linker notices a mismatch.
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef long LONG;
typedef int BOOL;
// Pointer-sized on x86 and x64 alike. A Windows long stays 32 bits on x64, so a pointer passed
// through an LPARAM, as the window counters do, would be cut if this were long.
typedef __INTPTR_TYPE__ LONG_PTR;
typedef __UINTPTR_TYPE__ ULONG_PTR;
typedef ULONG_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef void* HANDLE;
// The handle structs are only named, never defined here: each handle is a distinct pointer type,
// so an HMENU passed where an HWND belongs does not compile.
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HICON__* HICON;
typedef struct HCURSOR__* HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef struct HMENU__* HMENU;
typedef __SIZE_TYPE__ size_t;
typedef __UINTPTR_TYPE__ SOCKET;

// On x86 the callee pops the arguments, so callbacks handed to the system need this too; a
// mismatch unbalances the stack.
#define WINAPI __stdcall
#define KAVU_IMPORT extern "C" __declspec(dllimport)

// --- kernel32 ----------------------------------------------------------------------------------------

constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_TIMEOUT = 258;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    void* ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[15];
};

// The register layout differs by processor; as only the pointer is carried here, void* keeps the
// struct right for each.
struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    void* ContextRecord;
};
typedef LONG(WINAPI* LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS*);
constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;

constexpr WORD PROCESS_HEAP_REGION = 0x0001;
constexpr WORD PROCESS_HEAP_UNCOMMITTED_RANGE = 0x0002;
constexpr WORD PROCESS_HEAP_ENTRY_BUSY = 0x0004;

// A walk starts with lpData null and hands the same entry back unchanged for each step. The union
// must stay even if nobody reads it: HeapWalk fills the whole struct (28 bytes on x86, 40 on x64)
// and would write past a shorter one.
struct PROCESS_HEAP_ENTRY {
    void* lpData;
    DWORD cbData;
    BYTE cbOverhead;
    BYTE iRegionIndex;
    WORD wFlags;
    union {
        struct {
            HANDLE hMem;
            DWORD dwReserved[3];
        } Block;
        struct {
            DWORD dwCommittedSize;
            DWORD dwUnCommittedSize;
            void* lpFirstBlock;
            void* lpLastBlock;
        } Region;
    };
};

KAVU_IMPORT HMODULE WINAPI LoadLibraryA(const char* file_name);
KAVU_IMPORT BOOL WINAPI FreeLibrary(HMODULE module);
KAVU_IMPORT void* WINAPI GetProcAddress(HMODULE module, const char* name);
KAVU_IMPORT DWORD WINAPI GetModuleFileNameA(HMODULE module, char* file_name, DWORD size);
KAVU_IMPORT HMODULE WINAPI GetModuleHandleW(const wchar_t* name);
KAVU_IMPORT HMODULE WINAPI GetModuleHandleA(const char* name);
// Ends the process without the C run time's exit handlers, unlike exit(). It is not marked as
// non-returning, so a caller with a result still needs a return statement after it.
KAVU_IMPORT void WINAPI ExitProcess(UINT code);
KAVU_IMPORT HANDLE WINAPI GetStdHandle(DWORD which);
KAVU_IMPORT BOOL WINAPI WriteFile(HANDLE file, const void* buffer, DWORD bytes, DWORD* written, void* overlapped);
KAVU_IMPORT DWORD WINAPI GetLastError();
KAVU_IMPORT DWORD WINAPI GetTickCount();
KAVU_IMPORT void WINAPI Sleep(DWORD ms);
KAVU_IMPORT HANDLE WINAPI GetCurrentProcess();
KAVU_IMPORT DWORD WINAPI GetCurrentProcessId();
KAVU_IMPORT DWORD WINAPI GetCurrentThreadId();
KAVU_IMPORT BOOL WINAPI GetProcessHandleCount(HANDLE process, DWORD* count);
KAVU_IMPORT BOOL WINAPI GetHandleInformation(HANDLE object, DWORD* flags);
KAVU_IMPORT DWORD WINAPI GetProcessHeaps(DWORD count, HANDLE* heaps);
KAVU_IMPORT BOOL WINAPI HeapLock(HANDLE heap);
KAVU_IMPORT BOOL WINAPI HeapUnlock(HANDLE heap);
KAVU_IMPORT BOOL WINAPI HeapWalk(HANDLE heap, PROCESS_HEAP_ENTRY* entry);
// The result has three meanings: 0 for not set, the length without the terminator when it fitted,
// or the size needed with the terminator. "COM23" gives 5 with a 32-byte buffer, but 6 with a
// 4-byte one.
KAVU_IMPORT DWORD WINAPI GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);
KAVU_IMPORT LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// --- user32 ------------------------------------------------------------------------------------------

typedef LRESULT(WINAPI* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const wchar_t* lpszMenuName;
    const wchar_t* lpszClassName;
};

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
constexpr UINT PM_REMOVE = 0x0001;
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr UINT GA_PARENT = 1;
constexpr int GWL_STYLE = -16;
// A macro, since reinterpret_cast is not allowed in a constant expression. As the parent in
// FindWindowExW it reaches message-only windows, which EnumThreadWindows does not list.
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT LVM_GETITEMCOUNT = 0x1004;
constexpr UINT WM_PARENTNOTIFY = 0x0210;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_CLICK = 0x00F5;
constexpr UINT CB_GETCURSEL = 0x0147;
// Setting the selection by message does not notify the parent. Code imitating a user must send
// WM_COMMAND itself, with CBN_SELCHANGE in the high word: for control 5, wparam is 0x10005.
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CBN_SELCHANGE = 1;
constexpr DWORD GR_USEROBJECTS = 1;
constexpr int SW_SHOWNA = 8;
// Returning 0 stops the enumeration, so a callback that counts must return nonzero each time.
typedef BOOL(WINAPI* WNDENUMPROC)(HWND, LPARAM);

KAVU_IMPORT WORD WINAPI RegisterClassW(const WNDCLASSW* window_class);
KAVU_IMPORT BOOL WINAPI UnregisterClassW(const wchar_t* class_name, HINSTANCE instance);
KAVU_IMPORT HWND WINAPI CreateWindowExW(DWORD ex_style, const wchar_t* class_name, const wchar_t* title, DWORD style,
                                        int x, int y, int width, int height, HWND parent, HMENU menu,
                                        HINSTANCE instance, void* param);
KAVU_IMPORT BOOL WINAPI DestroyWindow(HWND window);
KAVU_IMPORT BOOL WINAPI ShowWindow(HWND window, int command);
KAVU_IMPORT LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
KAVU_IMPORT BOOL WINAPI IsWindow(HWND window);
KAVU_IMPORT HWND WINAPI GetAncestor(HWND window, UINT flags);
KAVU_IMPORT HWND WINAPI GetDlgItem(HWND dialog, int id);
KAVU_IMPORT LONG WINAPI GetWindowLongW(HWND window, int index);
KAVU_IMPORT int WINAPI GetClassNameW(HWND window, wchar_t* name, int size);
KAVU_IMPORT int WINAPI GetWindowTextW(HWND window, wchar_t* text, int size);
// Reads the stored title without sending WM_GETTEXT, so no window procedure runs; GetWindowTextW
// does send it to windows of the same process.
KAVU_IMPORT int WINAPI InternalGetWindowText(HWND window, wchar_t* text, int size);
KAVU_IMPORT int WINAPI lstrcmpW(const wchar_t* a, const wchar_t* b);
KAVU_IMPORT int WINAPI lstrcmpiW(const wchar_t* a, const wchar_t* b);
KAVU_IMPORT HWND WINAPI FindWindowExW(HWND parent, HWND after, const wchar_t* class_name, const wchar_t* title);
KAVU_IMPORT DWORD WINAPI GetWindowThreadProcessId(HWND window, DWORD* process);
KAVU_IMPORT LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
KAVU_IMPORT BOOL WINAPI EnumThreadWindows(DWORD thread, WNDENUMPROC callback, LPARAM lparam);
KAVU_IMPORT BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lparam);
KAVU_IMPORT DWORD WINAPI GetGuiResources(HANDLE process, DWORD flags);
KAVU_IMPORT BOOL WINAPI PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove);
KAVU_IMPORT BOOL WINAPI TranslateMessage(const MSG* message);
KAVU_IMPORT LRESULT WINAPI DispatchMessageW(const MSG* message);
// Returns count itself when input arrived, so 0 when no handles are passed. Messages already seen
// by a peek but left in the queue do not wake it: drain the queue before waiting.
KAVU_IMPORT DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms,
                                                   DWORD wake_mask);

// --- ws2_32 ------------------------------------------------------------------------------------------

constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr int SOL_SOCKET = 0xFFFF;
// Winsock takes this timeout as a DWORD of milliseconds, not as a timeval.
constexpr int SO_RCVTIMEO = 0x1006;
constexpr int TCP_NODELAY = 1;

// 16 bytes, the length connect expects. The port is in network order too: htons turns 80 (0x0050)
// into 0x5000.
struct sockaddr_in {
    short sin_family;
    unsigned short sin_port;
    unsigned long sin_addr;  // network byte order
    char sin_zero[8];
};

// data must point to room for a WSADATA, 400 bytes on x86 and 408 on x64. Each successful call
// needs its own WSACleanup.
KAVU_IMPORT int WINAPI WSAStartup(WORD version, void* data);
KAVU_IMPORT int WINAPI WSACleanup();
KAVU_IMPORT SOCKET WINAPI socket(int family, int type, int protocol);
KAVU_IMPORT int WINAPI connect(SOCKET s, const void* address, int length);
KAVU_IMPORT int WINAPI send(SOCKET s, const char* buffer, int length, int flags);
KAVU_IMPORT int WINAPI recv(SOCKET s, char* buffer, int length, int flags);
KAVU_IMPORT int WINAPI closesocket(SOCKET s);
KAVU_IMPORT int WINAPI setsockopt(SOCKET s, int level, int name, const char* value, int length);
KAVU_IMPORT unsigned short WINAPI htons(unsigned short value);
KAVU_IMPORT unsigned long WINAPI inet_addr(const char* text);

// --- msvcrt (C calling convention) -----------------------------------------------------------------

typedef __builtin_va_list va_list;
#define va_start(list, last) __builtin_va_start(list, last)
#define va_end(list) __builtin_va_end(list)

constexpr int SIGABRT = 22;
// _heapwalk returns this with each entry and HEAPEND after the last; other results mean that the
// walk failed.
constexpr int HEAPOK = -2;
constexpr int HEAPEND = -5;
constexpr int USEDENTRY = 1;

// A null pentry starts the walk, hence the zeroed entry in each caller; afterwards it holds the
// block's start and must be passed back as it is.
struct heapinfo {  // _HEAPINFO
    int* pentry;
    size_t size;
    int useflag;
};

extern "C" {
// Writes no terminator when the text fills the buffer: with size 4, "abcd" returns 4 and "abcde"
// returns -1, both unterminated. The caller has to add it.
__declspec(dllimport) int __cdecl _vsnprintf(char* buffer, size_t size, const char* format, va_list args);
__declspec(dllimport) size_t __cdecl strlen(const char* text);
__declspec(dllimport) int __cdecl strcmp(const char* a, const char* b);
__declspec(dllimport) int __cdecl strncmp(const char* a, const char* b, size_t n);
__declspec(dllimport) void* __cdecl memcpy(void* to, const void* from, size_t n);
__declspec(dllimport) void* __cdecl memset(void* to, int value, size_t n);
__declspec(dllimport) int __cdecl memcmp(const void* a, const void* b, size_t n);
__declspec(dllimport) void* __cdecl malloc(size_t size);
__declspec(dllimport) void* __cdecl realloc(void* block, size_t size);
__declspec(dllimport) void __cdecl free(void* block);
__declspec(dllimport) int __cdecl atoi(const char* text);
__declspec(dllimport) void __cdecl exit(int status);
// Takes a signal number and a handler, and returns the handler that was set before.
__declspec(dllimport) void(__cdecl* __cdecl signal(int number, void(__cdecl* handler)(int)))(int);
__declspec(dllimport) int __cdecl _heapwalk(heapinfo* entry);
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int expand_wildcards,
                                                 void* startup_info);
}
