#include "WindowDriver.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velmora::wintest {

namespace {

struct Search {
    const std::function<bool(HWND)>& accept;
    HWND found = nullptr;
};

BOOL CALLBACK visit(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<Search*>(context);
    if (!IsWindowVisible(window) || className(window) != L"#32770" || !search.accept(window))
        return TRUE;
    search.found = window;
    return FALSE;
}

DWORD processOf(HWND window) {
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    return id;
}

// The box's icon control: found by its style, its id differing between Wine and Windows.
HWND iconControl(HWND box) {
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (className(child) == L"Static" &&
            (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            return child;
    }
    return nullptr;
}

// The pixels of a bitmap not selected into any DC, as 0x00RRGGBB values, top row first.
std::vector<std::uint32_t> capture(HDC compatible, HBITMAP bitmap, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
    GetDIBits(compatible, bitmap, 0, UINT(height), pixels.data(), &info, DIB_RGB_COLORS);
    for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// The pixels of `width` x `height` at (x, y) of `source`.
std::vector<std::uint32_t> capture(HDC source, int x, int y, int width, int height) {
    const HDC memory = CreateCompatibleDC(source);
    const HBITMAP bitmap = CreateCompatibleBitmap(source, width, height);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY);
    SelectObject(memory, old);
    auto pixels = capture(memory, bitmap, width, height);
    DeleteObject(bitmap);
    DeleteDC(memory);
    return pixels;
}

long long difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    long long total = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            total += std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
    return total;
}

struct Candidate {
    BoxIcon icon;
    LPCWSTR id;
};

// A stock icon drawn at `width` x `height` over a plain `background` (as 0x00RRGGBB).
std::vector<std::uint32_t> drawIcon(HDC screen, LPCWSTR id, int width, int height,
                                    std::uint32_t background) {
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    const HBRUSH brush =
        CreateSolidBrush(RGB(background >> 16 & 0xFF, background >> 8 & 0xFF, background & 0xFF));
    const RECT whole{0, 0, width, height};
    FillRect(memory, &whole, brush);
    DeleteObject(brush);
    DrawIconEx(memory, 0, 0, LoadIconW(nullptr, id), width, height, 0, nullptr, DI_NORMAL);
    SelectObject(memory, old);
    auto pixels = capture(memory, bitmap, width, height);
    DeleteObject(bitmap);
    DeleteDC(memory);
    return pixels;
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= deadline) return condition();
        Sleep(20);
    }
}

HWND waitForDialogWindow(const std::function<bool(HWND)>& accept, DWORD timeoutMs) {
    Search search{accept};
    waitUntil(
        [&] {
            EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        timeoutMs);
    return search.found;
}

HWND waitForDialog(DWORD processId, std::wstring_view caption, DWORD timeoutMs) {
    return waitForDialogWindow(
        [&](HWND window) { return processOf(window) == processId && windowText(window) == caption; },
        timeoutMs);
}

HWND waitForOwnedBox(DWORD processId, HWND owner, DWORD timeoutMs) {
    return waitForDialogWindow(
        [&](HWND window) {
            return processOf(window) == processId && GetWindow(window, GW_OWNER) == owner;
        },
        timeoutMs);
}

std::wstring className(HWND window) {
    wchar_t name[256];
    const int length = GetClassNameW(window, name, int(std::size(name)));
    return std::wstring(name, std::size_t(std::max(length, 0)));
}

std::wstring windowText(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, patienceMs,
                             &length))
        return std::wstring(noAnswer);
    std::wstring text(std::size_t(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, patienceMs, &copied))
        return std::wstring(noAnswer);
    text.resize(std::min<std::size_t>(copied, length));
    return text;
}

std::wstring boxText(HWND box) {
    const HWND text = GetDlgItem(box, 0xFFFF);
    return text ? windowText(text) : std::wstring(noAnswer);
}

HWND focusedWindow(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

void click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

void pressKey(HWND target, WORD virtualKey) {
    const UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
    PostMessageW(target, WM_KEYDOWN, virtualKey, LPARAM(1 | scan << 16));
    PostMessageW(target, WM_KEYUP, virtualKey, LPARAM(1 | scan << 16 | 3u << 30));
}

bool typeKey(HWND window, WORD virtualKey) {
    SetForegroundWindow(window);
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = virtualKey;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, keys, sizeof(INPUT)) == 2;
}

ProgramProcess::ProgramProcess(const std::wstring& program, const Launch& launch) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring desktop = launch.desktop;
    if (!desktop.empty()) startup.lpDesktop = desktop.data();
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!launch.arguments.empty()) commandLine += L" " + launch.arguments;
    started_ = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                              launch.suspended ? CREATE_SUSPENDED : 0, nullptr,
                              launch.currentFolder.empty() ? nullptr : launch.currentFolder.c_str(),
                              &startup, &info_) != FALSE;
}

ProgramProcess::~ProgramProcess() {
    if (!started_) return;
    if (!ended()) TerminateProcess(info_.hProcess, 99);
    WaitForSingleObject(info_.hProcess, patienceMs);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

bool ProgramProcess::ended(DWORD waitMs) const {
    return WaitForSingleObject(info_.hProcess, waitMs) == WAIT_OBJECT_0;
}

DWORD ProgramProcess::exitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

std::optional<DWORD> ProgramProcess::waitForExit() const {
    if (!ended(patienceMs)) return std::nullopt;
    return exitCode();
}

bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

DWORD declineHelpViewerSearch(const std::wstring& helpFile) {
    const HWND box = waitForDialogWindow([&](HWND window) {
        const HWND text = GetDlgItem(window, 0xFFFF);
        return text && windowText(text).find(helpFile) != std::wstring::npos;
    });
    if (!box) return 0;
    const DWORD viewer = processOf(box);
    click(GetDlgItem(box, IDNO));
    // Gone before the next request: a box still on screen after its click would pass for the
    // next one, which would then wait unanswered with the asking thread inside the help call.
    if (!waitUntil([&] { return !IsWindow(box); })) return 0;
    return viewer;
}

void endProcess(DWORD processId) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    if (!process) return;
    TerminateProcess(process, 0);
    WaitForSingleObject(process, patienceMs);
    CloseHandle(process);
}

const char* boxIconName(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::none: return "none";
        case BoxIcon::error: return "error";
        case BoxIcon::warning: return "warning";
        case BoxIcon::information: return "information";
        case BoxIcon::question: return "question";
        case BoxIcon::unknown: break;
    }
    return "unknown";
}

BoxIcon boxIcon(HWND box) {
    const HWND control = iconControl(box);
    if (control == nullptr) return BoxIcon::none;
    RECT area;
    GetWindowRect(control, &area);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return BoxIcon::none;

    // The icon as the screen shows it, against each stock icon drawn here on the same
    // background: the right one matches (nearly) exactly, the others by far not. A box just
    // shown may not be painted yet, so look again until one candidate clearly wins.
    const Candidate candidates[] = {{BoxIcon::error, IDI_HAND},
                                    {BoxIcon::warning, IDI_EXCLAMATION},
                                    {BoxIcon::information, IDI_ASTERISK},
                                    {BoxIcon::question, IDI_QUESTION}};
    BoxIcon verdict = BoxIcon::unknown;
    waitUntil([&] {
        const HDC screen = GetDC(nullptr);
        const auto shown = capture(screen, area.left, area.top, width, height);
        const std::uint32_t background = shown.front();  // a corner is background
        long long best = LLONG_MAX, second = LLONG_MAX;
        BoxIcon bestIcon = BoxIcon::unknown;
        for (const Candidate& candidate : candidates) {
            const long long d =
                difference(shown, drawIcon(screen, candidate.id, width, height, background));
            if (d < best) {
                second = best;
                best = d;
                bestIcon = candidate.icon;
            } else if (d < second) {
                second = d;
            }
        }
        ReleaseDC(nullptr, screen);
        if (best * 10 >= second) return false;
        verdict = bestIcon;
        return true;
    }, 5000);
    return verdict;
}

RECT workArea(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    return monitor.rcWork;
}

bool saveScreenBitmap(const RECT& area, const std::wstring& path) {
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return false;
    const HDC screen = GetDC(nullptr);
    const auto pixels = capture(screen, area.left, area.top, width, height);
    ReleaseDC(nullptr, screen);

    // Bottom-up 24-bit rows padded to four bytes, the form every viewer reads.
    const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
    std::vector<std::uint8_t> rows(stride * std::size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = rows.data() + stride * std::size_t(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            row[x * 3] = std::uint8_t(p);
            row[x * 3 + 1] = std::uint8_t(p >> 8);
            row[x * 3 + 2] = std::uint8_t(p >> 16);
        }
    }
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = DWORD(rows.size());
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = DWORD(file.bfOffBits + rows.size());

    const HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(out, &file, sizeof file, &written, nullptr) &&
              WriteFile(out, &info, sizeof info, &written, nullptr) &&
              WriteFile(out, rows.data(), DWORD(rows.size()), &written, nullptr);
    ok = CloseHandle(out) && ok;
    return ok;
}

}  // namespace velmora::wintest
