// The page service as the player sees it, and dialog template 102 as the DLL carries it.
#include "page_fixture.h"

#include "module/module.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

class page_service : public page_fixture {};
class page_template : public page_fixture {};

// The player's text object.
class recording_text : public string_base {
public:
    // The starting text is a marker: if it is still there, nothing has replaced it.
    std::string text = "untouched";
    // Both add_string and set_string count here, so a test can tell an untouched object from one
    // that was given the same text again, and one write from several.
    int writes = 0;
    const char* get_ptr() const override { return text.c_str(); }
    void add_string(const char* p, t_size length) override {
        // With text_whole as the length, p is read up to its terminating null. With another length
        // exactly that many characters are taken, so p then needs no terminator.
        text += length == text_whole ? std::string(p) : std::string(p, length);
        ++writes;
    }
    void set_string(const char* p, t_size length) override {
        text = length == text_whole ? std::string(p) : std::string(p, length);
        ++writes;
    }
    // The page only sets texts.
    void truncate(t_size) override { ADD_FAILURE() << "truncate"; }
    t_size get_length() const override { return text.size(); }
    char* lock_buffer(t_size) override {
        // ADD_FAILURE marks the test as failed but lets it run on, so a value still has to be
        // returned, and there is no buffer to give.
        ADD_FAILURE() << "lock_buffer";
        return nullptr;
    }
    void unlock_buffer() override { ADD_FAILURE() << "unlock_buffer"; }
};

// Formats a GUID in the usual 8-4-4-4-12 grouping with upper-case digits. The first three groups
// are printed as numbers, the last two byte by byte from Data4, whose first two bytes form the
// fourth group. The text is 36 characters and a terminator, which fits the 40 of the buffer.
std::string guid_text(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

TEST_F(page_service, is_named_kavu_under_its_parent_page_and_can_be_reset) {
    preferences_page& p = service;
    EXPECT_STREQ(p.get_name(), "kavu");
    // Each fills the caller's GUID and answers its address, as the player's compiler expects.
    GUID guid{};
    // The call must return the very address it was given, so pointers are compared here. The
    // contents are checked separately as text, which also makes a mismatch readable.
    EXPECT_EQ(p.get_guid(&guid), &guid);
    EXPECT_EQ(guid_text(guid), "D33C78CC-9ECD-41A7-B700-651C22F234DB");
    EXPECT_EQ(p.get_parent_guid(&guid), &guid);
    EXPECT_EQ(guid_text(guid), "627C0767-0793-44F8-8087-BE4934311282");
    EXPECT_TRUE(p.reset_query());
    // Both calls answer 1, which shows that the page does not count its references: an object that
    // counted up from 1 would answer 2 and then 1.
    EXPECT_EQ(p.service_add_ref(), 1);
    EXPECT_EQ(p.service_release(), 1);
}

// A folder of its own under the temporary folder, removed with what it holds.
class scratch_folder {
public:
    explicit scratch_folder(const std::wstring& name) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW ends its result with a backslash, so the name is appended without a
        // separator.
        path_ = std::wstring(temp) + name;
        // The result is not checked, so a folder left by an earlier run that was cut short is
        // simply used again.
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~scratch_folder() {
        // The file has to go first, because RemoveDirectoryW removes only an empty folder. If
        // put_help_page was never called, the deletion fails without effect.
        DeleteFileW((path_ + L"\\foo_kavu.html").c_str());
        RemoveDirectoryW(path_.c_str());
    }
    const std::wstring& path() const { return path_; }
    // Makes an empty file, since the tests look at the address made for the page and not at its
    // content. CREATE_ALWAYS also accepts a file that is already there.
    void put_help_page() const {
        const HANDLE file = CreateFileW((path_ + L"\\foo_kavu.html").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }

private:
    std::wstring path_;
};

// Converts to the ANSI code page in two calls, the first of which only measures. Passing -1 makes
// both counts include the terminator, which is cut off at the end: "ab" measures 3 and leaves a
// string of 2. A failed conversion gives an empty string.
std::string ansi(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) - 1 : 0);
    return out;
}

// A chain of folders, made and removed through the extended-length form, with the help page in the
// last of them.
class folder_chain {
public:
    explicit folder_chain(const std::wstring& root, const std::vector<std::wstring>& names) {
        // Each entry of folders_ is a whole path, one level deeper than the one before: root R
        // with the names a and b gives R\a and R\a\b. The root itself is not entered, so the
        // destructor never removes it. There must be at least one name, because page() takes the
        // last entry.
        std::wstring path = root;
        for (const std::wstring& name : names) {
            path += L"\\" + name;
            folders_.push_back(path);
        }
        // The order is from the outside in, because CreateDirectoryW makes only the last part of a
        // path. Failures are not looked at here: a folder that already exists is fine, and one
        // that could not be made shows when the page is created in the last folder.
        for (const std::wstring& folder : folders_) CreateDirectoryW(extended(folder).c_str(), nullptr);
        const HANDLE file = CreateFileW(extended(page()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        made_ = file != INVALID_HANDLE_VALUE;
        if (made_) CloseHandle(file);
    }
    ~folder_chain() {
        // Removal runs backwards, the page first and then the folders from the innermost out,
        // since a folder must be empty to be removed. A folder that holds anything else therefore
        // stays.
        DeleteFileW(extended(page()).c_str());
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) RemoveDirectoryW(extended(*folder).c_str());
    }
    bool made() const { return made_; }
    const std::wstring& folder() const { return folders_.back(); }
    std::wstring page() const { return folder() + L"\\foo_kavu.html"; }

private:
    static std::wstring extended(const std::wstring& path) {
        // A share path keeps one of its two leading backslashes: \\server\share becomes
        // \\?\UNC\server\share. A drive path only gets the prefix, so C:\a becomes \\?\C:\a. In
        // this form Windows lifts the MAX_PATH limit but also stops resolving "..", "." and
        // forward slashes, so the path must already be absolute and plain.
        return path.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC" + path.substr(1) : L"\\\\?\\" + path;
    }
    std::vector<std::wstring> folders_;
    bool made_ = false;
};

// The Wine prefix's folder as a Windows path (its drive Z: is the Linux root), empty elsewhere.
std::wstring wine_prefix_folder() {
    wchar_t prefix[MAX_PATH];
    // The result is 0 when the variable is missing or empty. When the buffer is too small it is
    // the size needed, which is at least MAX_PATH, and the buffer must then not be read.
    const DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || prefix[0] != L'/') return std::wstring();
    std::wstring folder = L"Z:";
    for (const wchar_t* p = prefix; *p; ++p) folder += *p == L'/' ? L'\\' : *p;
    return folder;
}

// The player opens what the page gives as a web address: a file address of the help page that is
// installed beside the library, or no help at all.
TEST_F(page_service, the_help_address_is_the_file_address_of_the_page_beside_the_library) {
    recording_text out;
    // The library path outlives a test, so it is cleared here to begin without one and cleared
    // again at the end for whatever runs next.
    set_library_path(nullptr, nullptr);
    EXPECT_FALSE(service.get_help_url(out)) << "no library path handed over yet";
    // A refusal must also leave the caller's text alone, not merely return false.
    EXPECT_EQ(out.writes, 0);

    const scratch_folder plain(L"kavu-help-plain");
    set_library_path(ansi(plain.path() + L"\\foo_kavu.dll").c_str(), "foo_kavu.dll");
    EXPECT_FALSE(service.get_help_url(out)) << "no help page beside the library";
    EXPECT_EQ(out.writes, 0);

    plain.put_help_page();
    ASSERT_TRUE(service.get_help_url(out));
    EXPECT_EQ(out.writes, 1);
    std::string expected = "file:///" + ansi(plain.path()) + "/foo_kavu.html";
    std::replace(expected.begin(), expected.end(), '\\', '/');
    EXPECT_EQ(out.text, expected);

    // A space and a letter beyond ASCII are percent-encoded, the letter as UTF-8.
    if (GetACP() == 1252) {
        // The library path is handed over in the ANSI code page, so the accented letter must exist
        // there, which code page 1252 ensures. In UTF-8 it is the two bytes C3 A9, hence the two
        // escapes expected below.
        const scratch_folder spaced(L"kavu help caf\u00E9");
        spaced.put_help_page();
        set_library_path(ansi(spaced.path() + L"\\foo_kavu.dll").c_str(), "foo_kavu.dll");
        recording_text spaced_out;
        ASSERT_TRUE(service.get_help_url(spaced_out));
        EXPECT_NE(spaced_out.text.find("/kavu%20help%20caf%C3%A9/foo_kavu.html"), std::string::npos) << spaced_out.text;
        EXPECT_EQ(spaced_out.text.find(' '), std::string::npos);
    }
    set_library_path(nullptr, nullptr);
}

// The address comes from the same full path as the check: the extended-length form, a ".." and a
// path relative to the current folder all give the plain absolute address.
TEST_F(page_service, the_help_address_is_made_from_the_full_path_whatever_form_the_library_path_has) {
    const scratch_folder plain(L"kavu-help-forms");
    plain.put_help_page();
    std::string expected = "file:///" + ansi(plain.path()) + "/foo_kavu.html";
    std::replace(expected.begin(), expected.end(), '\\', '/');
    const std::wstring folder = plain.path();
    // For C:\Temp\kavu-help-forms the parent is C:\Temp and the name is kavu-help-forms. The
    // relative forms below are built from the name and resolve only while the parent is the
    // current folder.
    const std::wstring parent = folder.substr(0, folder.find_last_of(L'\\'));
    const std::wstring name = folder.substr(folder.find_last_of(L'\\') + 1);
    // The current folder belongs to the whole process, so it is remembered here and put back after
    // the loop.
    wchar_t current[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(parent.c_str()));
    // No folder called sub is made, so the second form works only if ".." is taken out of the path
    // as text.
    const std::wstring forms[] = {
        L"\\\\?\\" + folder + L"\\foo_kavu.dll",
        folder + L"\\sub\\..\\foo_kavu.dll",
        name + L"\\foo_kavu.dll",
        L".\\" + name + L"\\.\\foo_kavu.dll",
    };
    for (const std::wstring& library : forms) {
        SCOPED_TRACE(narrow(library));
        set_library_path(ansi(library).c_str(), "foo_kavu.dll");
        recording_text out;
        // The checks inside the loop do not stop the test, so one failing form does not hide the
        // others and the current folder is still restored.
        EXPECT_TRUE(service.get_help_url(out));
        EXPECT_EQ(out.text, expected);
    }
    SetCurrentDirectoryW(current);
    set_library_path(nullptr, nullptr);
}

// A share's page gets the address that Windows itself makes (UrlCreateFromPathW), which every browser
// takes, not file://///server/... . Wine serves \\server\share from the prefix's dosdevices\unc folder.
TEST_F(page_service, the_help_address_of_a_library_on_a_share_is_file_server_share) {
    const std::wstring prefix = wine_prefix_folder();
    if (prefix.empty()) GTEST_SKIP() << "needs a share that holds the help page; under Wine the prefix serves one";
    const std::wstring dosdevices = prefix + L"\\dosdevices";
    struct {
        std::vector<std::wstring> folders;  // under the share
        std::string address;
    } const cases[] = {
        {{L"x"}, "file://kavu-help-server/share/x/foo_kavu.html"},
        {{L"my help"}, "file://kavu-help-server/share/my%20help/foo_kavu.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::vector<std::wstring> names = {L"unc", L"kavu-help-server", L"share"};
        names.insert(names.end(), c.folders.begin(), c.folders.end());
        // The chain lives for one pass of the loop, so its folders are removed before the next
        // case makes its own.
        const folder_chain made(dosdevices, names);
        ASSERT_TRUE(made.made()) << "cannot make the share's folders under " << narrow(dosdevices);
        std::wstring library = L"\\\\kavu-help-server\\share";
        for (const std::wstring& folder : c.folders) library += L"\\" + folder;
        // Confirms that the page can be reached through the share before the address is asked for,
        // so that a failure further down concerns the address and not the setup.
        ASSERT_NE(GetFileAttributesW((library + L"\\foo_kavu.html").c_str()), INVALID_FILE_ATTRIBUTES)
            << "Wine does not serve the share from " << narrow(dosdevices) << "\\unc";
        set_library_path(ansi(library + L"\\foo_kavu.dll").c_str(), "foo_kavu.dll");
        recording_text out;
        EXPECT_TRUE(service.get_help_url(out));
        EXPECT_EQ(out.text, c.address);
    }
    set_library_path(nullptr, nullptr);
}

// A library path longer than MAX_PATH still has its help.
TEST_F(page_service, a_library_in_a_folder_deeper_than_max_path_still_has_its_help_address) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    std::wstring root(temp);
    // folder_chain puts a backslash before each name, so the one that GetTempPathW leaves at the
    // end is dropped to avoid a double one.
    if (!root.empty() && root.back() == L'\\') root.pop_back();
    std::vector<std::wstring> names = {L"kavu-help-deep"};
    // Five folders of 60 letters each, a to e, take 5 * 61 = 305 characters with their separators.
    // That exceeds the 260 of MAX_PATH whatever the temporary folder is, while each single name
    // stays within the 255 that file systems commonly allow.
    for (wchar_t letter = L'a'; letter < L'f'; ++letter) names.push_back(std::wstring(60, letter));
    const folder_chain made(root, names);
    ASSERT_TRUE(made.made()) << "cannot make the folders";
    const std::wstring library = made.folder() + L"\\foo_kavu.dll";
    // Guards the premise: with a shorter path the test would pass without having tried a long one.
    ASSERT_GT(library.size(), static_cast<size_t>(MAX_PATH));
    set_library_path(ansi(library).c_str(), "foo_kavu.dll");
    recording_text out;
    EXPECT_TRUE(service.get_help_url(out)) << "no help for a library path of " << library.size() << " characters";
    // page() gives the path without the extended-length prefix, which must not show up in the
    // address either.
    std::string expected = "file:///" + ansi(made.page());
    std::replace(expected.begin(), expected.end(), '\\', '/');
    EXPECT_EQ(out.text, expected);
    set_library_path(nullptr, nullptr);
}

TEST_F(page_service, answers_a_query_only_for_the_preferences_page_interface) {
    service_ptr_t<service_base> out;
    GUID other = preferences_page::class_guid;
    // Flipping one bit gives an identifier that differs from the real one as little as possible,
    // so a comparison that skipped the first field would be caught.
    other.Data1 ^= 1;
    EXPECT_FALSE(service.service_query(out, other));
    EXPECT_EQ(out.get(), nullptr);
    ASSERT_TRUE(service.service_query(out, preferences_page::class_guid));
    EXPECT_EQ(out.get(), static_cast<service_base*>(&service));
    // A second, failing query leaves the pointer as it was.
    EXPECT_FALSE(service.service_query(out, other));
    EXPECT_EQ(out.get(), static_cast<service_base*>(&service));
}

// One control of an extended dialog template.
struct template_item {
    // Holds the value none for a control that has no identifier of its own, such as a label.
    DWORD id;
    std::wstring kind;
    std::wstring text;
    // Position and size in dialog units, as the template stores them, not in pixels.
    short x, y, cx, cy;
    DWORD style;
};

// Reads a string-or-ordinal field; an ordinal of the predefined classes becomes the class's name.
std::wstring read_sz_or_ord(const WORD*& p) {
    // A single zero word stands for an absent field and is the whole field. In every branch p is
    // left just behind what was read, which the callers rely on to read the next field.
    if (*p == 0x0000) {
        ++p;
        return L"";
    }
    if (*p == 0xFFFF) {
        // The marker 0xFFFF is followed by one word with the ordinal, so the field is two words
        // long. An ordinal without a name here is returned as its decimal number: 0x83 gives
        // "#131", which then shows in the failed comparison.
        const WORD ordinal = p[1];
        p += 2;
        switch (ordinal) {
        case 0x80: return L"button";
        case 0x81: return L"edit";
        case 0x82: return L"static";
        case 0x85: return L"combobox";
        default: return L"#" + std::to_wstring(ordinal);
        }
    }
    std::wstring text;
    while (*p) text += static_cast<wchar_t>(*p++);
    // Steps over the terminator too: a text of two letters uses three words.
    ++p;
    return text;
}

// Window class names do not depend on case, and a template may spell one out instead of using its
// ordinal, so the class is lowered before it is compared with the lower-case names of the table.
std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

constexpr DWORD base = WS_CHILD | WS_VISIBLE;
// CBS_DROPDOWN, unlike CBS_DROPDOWNLIST, has a field that takes typed text as well as a list to
// pick from.
constexpr DWORD list = base | CBS_DROPDOWN | WS_VSCROLL | WS_GROUP | WS_TABSTOP;
constexpr DWORD label = base | SS_LEFT | WS_GROUP;
// BS_PUSHLIKE draws a check box as a push button that stays down while it is checked. WS_GROUP is
// absent, so consecutive buttons of this style belong to one group for the arrow keys.
constexpr DWORD learn = base | BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP;
// ES_NUMBER makes the field refuse typed characters other than digits.
constexpr DWORD delay = base | ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_GROUP | WS_TABSTOP;
// All bits set is the identifier of a control without one in an extended template, where
// identifiers are 32 bits wide.
constexpr DWORD none = 0xFFFFFFFF;

// Template order, which is also the order of creation and of keyboard navigation.
const template_item expected_items[] = {
    {1003, L"button", L"Enabled", 15, 211, 111, 15, base | BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_GROUP | WS_TABSTOP},
    {1004, L"combobox", L"", 70, 20, 57, 30, list},
    {1005, L"combobox", L"", 79, 36, 48, 30, list},
    {none, L"static", L"COM port:", 14, 22, 34, 8, label},
    {none, L"static", L"Baud rate:", 14, 38, 35, 8, label},
    {none, L"static", L"Data bits:", 14, 54, 32, 8, label},
    {1006, L"combobox", L"", 79, 52, 48, 30, list},
    {none, L"static", L"Parity:", 14, 70, 22, 8, label},
    {1007, L"combobox", L"", 79, 68, 48, 30, list},
    {none, L"static", L"Stop bits:", 14, 87, 32, 8, label},
    {1008, L"combobox", L"", 79, 84, 48, 30, list},
    {1009, L"combobox", L"", 79, 100, 48, 30, list},
    {none, L"static", L"Flow control:", 14, 102, 42, 8, label},
    {none, L"static", L"Init string:", 14, 150, 34, 8, label},
    {1010, L"edit", L"", 66, 148, 61, 14, base | ES_AUTOHSCROLL | WS_BORDER | WS_GROUP | WS_TABSTOP},
    {none, L"button", L" Port settings ", 7, 7, 127, 225, base | BS_GROUPBOX},
    {1011, L"button", L"Play", 145, 20, 58, 14, learn},
    {1022, L"button", L" Learn commands ", 139, 7, 70, 193, base | BS_GROUPBOX},
    {1012, L"button", L"Pause", 145, 36, 58, 14, learn},
    {1013, L"button", L"Stop", 145, 52, 58, 14, learn},
    {1014, L"button", L"Previous", 145, 68, 58, 14, learn},
    {1015, L"button", L"Next", 145, 84, 58, 14, learn},
    {1016, L"button", L"Next random", 145, 100, 58, 14, learn},
    {1017, L"button", L"Volume up", 145, 148, 58, 14, learn},
    {1018, L"button", L"Volume down", 145, 164, 58, 14, learn},
    {1019, L"button", L"Mute", 145, 180, 58, 14, learn},
    {1020, L"button", L"DTR high", 16, 198, 45, 10, base | BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP},
    {1021, L"button", L"RTS high", 85, 198, 44, 10, base | BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP},
    {none, L"static", L"Code length:", 14, 118, 42, 8, label},
    {1023, L"combobox", L"", 79, 116, 48, 30, list},
    {none, L"static", L"Startup delay:", 14, 134, 52, 10, label},
    {1024, L"edit", L"", 87, 132, 40, 14, delay},
    {none, L"static", L"Command delay:", 14, 167, 58, 10, label},
    {1025, L"edit", L"", 87, 164, 40, 14, delay},
    // Wider than the 86 units first laid out, which cut the text to "(delays are in" on every player.
    {none, L"static", L"(delays are in milliseconds)", 29, 184, 104, 8, label},
    {1026, L"button", L"Forward", 145, 132, 58, 14, learn},
    {1027, L"button", L"Backward", 145, 116, 58, 14, learn},
    {none, L"static", L"kavu", 154, 206, 42, 8, label},
    {1028, L"static", L"foo_kavu", 149, 217, 50, 8, label | SS_NOTIFY},
};
// A row added to or taken from the table stops the build until the number below is changed as
// well, and the template test compares the same count with the one stored in the DLL.
constexpr size_t item_count = sizeof expected_items / sizeof expected_items[0];
static_assert(item_count == 39, "the page has 39 controls");

TEST_F(page_template, dialog_102_in_the_dll_is_the_page_layout) {
    // Resource type 5 is RT_DIALOG. It is written out in the wide form because FindResourceW takes
    // wide names whether or not UNICODE is defined.
    HRSRC found = FindResourceW(g_module_instance, MAKEINTRESOURCEW(IDD_KAVU_PAGE), MAKEINTRESOURCEW(5));
    ASSERT_NE(found, nullptr) << "foo_kavu.dll has no dialog 102";
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(g_module_instance, found)));
    ASSERT_NE(data, nullptr);
    const DWORD size = SizeofResource(g_module_instance, found);

    // The header is read by its fixed offsets: version and signature words at 0 and 2, help
    // identifier at 4, extended style at 8, style at 12, number of controls at 16 (word 8), and
    // four shorts of position and size at 18. The fields of varying length start at 26.
    const WORD* w = reinterpret_cast<const WORD*>(data);
    ASSERT_EQ(w[0], 1) << "not an extended template";
    ASSERT_EQ(w[1], 0xFFFF);
    DWORD help_id, ex_style, style;
    std::memcpy(&help_id, data + 4, 4);
    std::memcpy(&ex_style, data + 8, 4);
    std::memcpy(&style, data + 12, 4);
    EXPECT_EQ(help_id, 0u);
    EXPECT_EQ(ex_style, 0u);
    // WS_VISIBLE is not among the styles, so the page is created hidden. DS_SETFONT means that a
    // font description follows the title, which is why one is read below.
    EXPECT_EQ(style, static_cast<DWORD>(WS_CHILD | DS_SETFONT | DS_FIXEDSYS)) << std::hex << style;
    const WORD count = w[8];
    const short* frame = reinterpret_cast<const short*>(data + 18);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[1], 0);
    EXPECT_EQ(frame[2], 216);
    EXPECT_EQ(frame[3], 239);
    const WORD* p = reinterpret_cast<const WORD*>(data + 26);
    EXPECT_EQ(read_sz_or_ord(p), L"") << "menu";
    EXPECT_EQ(read_sz_or_ord(p), L"") << "class";
    EXPECT_EQ(read_sz_or_ord(p), L"") << "title";
    EXPECT_EQ(p[0], 8) << "point size";
    EXPECT_EQ(p[1], 400) << "weight";
    // Italic and character set are single bytes that share the third word, so moving on by three
    // words passes size, weight and both of them and reaches the font's name.
    const BYTE* italic_charset = reinterpret_cast<const BYTE*>(p + 2);
    EXPECT_EQ(italic_charset[0], 0) << "italic";
    EXPECT_EQ(italic_charset[1], 1) << "character set";
    p += 3;
    EXPECT_EQ(read_sz_or_ord(p), L"MS Shell Dlg");

    // This must stop the test if it fails, because the loop below uses one index for both the
    // table and the template.
    ASSERT_EQ(count, item_count);
    for (size_t i = 0; i < item_count; ++i) {
        SCOPED_TRACE("control #" + std::to_string(i + 1));
        // Each item starts on a 4-byte boundary.
        const BYTE* item = data + ((reinterpret_cast<const BYTE*>(p) - data + 3) & ~3);
        // The rounding is done on the offset from the start of the template: 61 becomes 64, and 64
        // stays 64.
        ASSERT_LT(static_cast<DWORD>(item - data), size);
        // An item has a fixed part of 24 bytes: help identifier at 0, extended style at 4, style
        // at 8, position and size at 12 and identifier at 20. Class, text and the size of the
        // creation data follow it.
        DWORD item_help, item_ex_style, item_style, id;
        std::memcpy(&item_help, item, 4);
        std::memcpy(&item_ex_style, item + 4, 4);
        std::memcpy(&item_style, item + 8, 4);
        const short* rect = reinterpret_cast<const short*>(item + 12);
        std::memcpy(&id, item + 20, 4);
        p = reinterpret_cast<const WORD*>(item + 24);
        const std::wstring kind = lower(read_sz_or_ord(p));
        const std::wstring text = read_sz_or_ord(p);
        const WORD extra = *p++;
        // extra counts bytes, not words, so p is moved as a byte pointer. Without this step a
        // control with creation data would put every later one out of place.
        p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);

        const template_item& e = expected_items[i];
        EXPECT_EQ(id, e.id);
        // Both sides are narrowed so that a failure prints them as readable text.
        EXPECT_EQ(narrow(kind), narrow(e.kind));
        EXPECT_EQ(narrow(text), narrow(e.text));
        EXPECT_EQ(rect[0], e.x);
        EXPECT_EQ(rect[1], e.y);
        EXPECT_EQ(rect[2], e.cx);
        EXPECT_EQ(rect[3], e.cy);
        EXPECT_EQ(item_style, e.style) << std::hex << "style " << item_style << " expected " << e.style;
        EXPECT_EQ(item_ex_style, 0u);
        EXPECT_EQ(item_help, 0u);
    }
}

TEST_F(page_template, the_page_is_a_hidden_child_whose_controls_follow_the_template_order) {
    ASSERT_TRUE(open_page(false));
    EXPECT_EQ(GetParent(page), parent);
    EXPECT_TRUE(GetWindowLongW(page, GWL_STYLE) & WS_CHILD);
    EXPECT_FALSE(IsWindowVisible(page));
    // The buffer starts with a letter, so finding it empty shows that the call wrote an empty
    // title.
    wchar_t title[8] = L"x";
    GetWindowTextW(page, title, 8);
    EXPECT_STREQ(title, L"");

    size_t index = 0;
    // A dialog creates its controls in template order and each goes below the earlier ones, so
    // walking from the first child through its next siblings repeats the table. The edit field
    // inside a combo box is a child of that box and is not visited.
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT), ++index) {
        ASSERT_LT(index, item_count);
        // Only the low 16 bits are compared, so a control without an identifier matches whether
        // the window reports 0xFFFF or 0xFFFFFFFF.
        EXPECT_EQ(static_cast<DWORD>(GetDlgCtrlID(child)) & 0xFFFF, expected_items[index].id & 0xFFFF)
            << "control #" << index + 1;
    }
    // The check inside the loop catches surplus controls; this one catches missing ones, with
    // which the loop just ends early.
    EXPECT_EQ(index, item_count);
}

}  // namespace
