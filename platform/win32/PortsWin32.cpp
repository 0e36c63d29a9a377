// The serial ports of Windows: its serial-port map (the registry's
// HARDWARE\DEVICEMAP\SERIALCOMM, one value per port its drivers made, the
// data its COM name), and what the device manager says of each (SetupAPI's
// ports class: the device's description, maker and driver service), where
// setupapi.dll is there to ask. It is looked up when the program runs, so
// that the program needs no DLL beyond kernel32, user32 and their kin.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Ports.h"
#include "platform/Serial.h"  // <windows.h>

namespace platform {

namespace {

// Runs the conversion twice, first for the size and then for the text. With length -1 the input
// must end in a null, which is counted and then removed: "COM3" gives n = 5 and a result of four
// octets. Null input or a failed conversion gives an empty string.
std::string Utf8(const wchar_t* wide, int length = -1) {
    if (!wide) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), n, nullptr, nullptr);
    if (length < 0 && !out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

// Changes ASCII letters only; the octets of longer UTF-8 sequences lie above 'z' and pass
// unchanged. Both sources of port names go through here, so "com3" and "COM3" compare equal in
// AddDescriptions.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Sets only path and kind, in the order the registry gives the values. If the key can't be opened,
// the list is empty.
std::vector<SerialDevice> FromSerialMap() {
    std::vector<SerialDevice> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        wchar_t data[64];
        // RegEnumValueW overwrites both sizes with what it found, so they are set afresh for each
        // value. The name's is in characters, the data's in bytes.
        DWORD nameLength = 256, dataSize = sizeof data, type = 0;
        const LONG r = ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        // Registry text may be stored without its null. "COM3" stored so has 8 bytes, and the null
        // goes to index 4; a full buffer of 128 bytes would give 64, so the index is held at 63.
        data[std::min<DWORD>(dataSize / sizeof(wchar_t), 63)] = L'\0';
        SerialDevice d;
        d.path = Upper(Utf8(data));
        d.kind = SerialDevice::Kind::Port;
        ports.push_back(std::move(d));
    }
    ::RegCloseKey(key);
    return ports;
}

// SetupAPI, as far as it is used here.
using HDEVINFO_ = void*;
// Passed to SetupAPI as its SP_DEVINFO_DATA, so the order and types of the fields must stay as
// they are.
struct DevInfoData {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using GetClassDevsFn = HDEVINFO_(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
using EnumDeviceInfoFn = BOOL(WINAPI*)(HDEVINFO_, DWORD, DevInfoData*);
using GetRegistryPropertyFn = BOOL(WINAPI*)(HDEVINFO_, DevInfoData*, DWORD, PDWORD, PBYTE, DWORD, PDWORD);
using OpenDevRegKeyFn = HKEY(WINAPI*)(HDEVINFO_, DevInfoData*, DWORD, DWORD, DWORD, REGSAM);
using DestroyListFn = BOOL(WINAPI*)(HDEVINFO_);
constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr DWORD kPresent = 0x2;  // DIGCF_PRESENT
// SetupAPI's SPDRP_DEVICEDESC, SPDRP_SERVICE, SPDRP_MFG and SPDRP_FRIENDLYNAME.
constexpr DWORD kDeviceDescription = 0x0, kService = 0x4, kMaker = 0xB, kFriendlyName = 0xC;
constexpr DWORD kGlobal = 0x1, kDeviceKey = 0x1;  // DICS_FLAG_GLOBAL, DIREG_DEV

template <typename Function>
Function From(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Fills in entries already listed and adds none. Without the DLL, or without one of the five
// functions, the list stays as it came.
void AddDescriptions(std::vector<SerialDevice>& ports) {
    const HMODULE setupapi = ::LoadLibraryW(L"setupapi.dll");
    if (!setupapi) return;
    const auto getClassDevs = From<GetClassDevsFn>(setupapi, "SetupDiGetClassDevsW");
    const auto enumDeviceInfo = From<EnumDeviceInfoFn>(setupapi, "SetupDiEnumDeviceInfo");
    const auto getProperty = From<GetRegistryPropertyFn>(setupapi, "SetupDiGetDeviceRegistryPropertyW");
    const auto openKey = From<OpenDevRegKeyFn>(setupapi, "SetupDiOpenDevRegKey");
    const auto destroy = From<DestroyListFn>(setupapi, "SetupDiDestroyDeviceInfoList");
    if (getClassDevs && enumDeviceInfo && getProperty && openKey && destroy) {
        const HDEVINFO_ list = getClassDevs(&kPortsClass, nullptr, nullptr, kPresent);
        if (list != INVALID_HANDLE_VALUE) {
            DevInfoData info{};
            // SetupDiEnumDeviceInfo refuses a structure whose cbSize isn't set.
            info.cbSize = sizeof info;
            for (DWORD i = 0; enumDeviceInfo(list, i, &info); ++i) {
                std::string portName;
                // The device's own key holds the COM name that ties it to an entry of the serial
                // map. A failed open returns INVALID_HANDLE_VALUE, not null.
                if (const HKEY key = openKey(list, &info, kGlobal, 0, kDeviceKey, KEY_QUERY_VALUE);
                    key && key != INVALID_HANDLE_VALUE) {
                    wchar_t value[64] = {};
                    // Offers 126 of the 128 bytes, so the last character keeps its zero and the
                    // text is terminated even if stored without a null.
                    DWORD size = sizeof value - sizeof(wchar_t), type = 0;
                    if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                            ERROR_SUCCESS &&
                        type == REG_SZ)
                        portName = Upper(Utf8(value));
                    ::RegCloseKey(key);
                }
                // Reads from whichever device info holds at the moment. A property that is absent
                // or longer than 511 characters comes back empty.
                auto property = [&](DWORD which) {
                    wchar_t value[512] = {};
                    DWORD type = 0;
                    if (!getProperty(list, &info, which, &type, reinterpret_cast<BYTE*>(value),
                                     sizeof value - sizeof(wchar_t), nullptr))
                        return std::string();
                    return Utf8(value);
                };
                for (SerialDevice& d : ports) {
                    if (d.path != portName) continue;
                    d.description = property(kDeviceDescription);
                    if (d.description.empty()) d.description = property(kFriendlyName);
                    d.vendor = property(kMaker);
                    d.driver = property(kService);
                }
            }
            // Has to precede FreeLibrary, since destroy points into the DLL.
            destroy(list);
        }
    }
    ::FreeLibrary(setupapi);
}

}  // namespace

std::vector<SerialDevice> ListSerialDevices() {
    std::vector<SerialDevice> ports = FromSerialMap();
    AddDescriptions(ports);
    return ports;
}

}  // namespace platform
