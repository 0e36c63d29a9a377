/*
 * Decides which device each of COM1 to COM4 stands for: a name given by hand wins, then come the
 * devices found, then the system's default name. FindComPorts lists the devices and stores both
 * the list and the resulting assignment; a later SetComDevice assigns again from the stored list
 * without another search. The shared state is guarded by one mutex that is not recursive, so
 * public functions that call one another do so without holding it. The two assignment functions
 * work on their arguments alone.
 */
#include "platform/Ports.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "platform/Messages.h"

namespace platform {

namespace {

std::mutex g_mutex;                    // everything below
// Any number may be a key, but only 1 to 4 take part in the assignment.
std::map<int, std::string> g_named;    // what SetComDevice named
// While this is false g_ports holds no result, and readers fall back to names and defaults.
bool g_searched = false;               // FindComPorts has run
ComPorts g_ports;                      // what the entries stand for since
// Kept whole, with absent devices and consoles, so that the assignment can be repeated from it.
std::vector<SerialDevice> g_devices;   // as the system listed them
std::vector<SerialDevice> g_found;     // those the rules take, in their order
std::size_t g_phantoms = 0;            // UARTs left out: no hardware
std::vector<SerialDevice> g_consoles;  // UARTs left out: the kernel's console
// When set, it replaces the system's own listing in FindComPorts.
std::function<std::vector<SerialDevice>()> g_lister;

// "ttyUSB2" before "ttyUSB10": runs of digits compare by their value.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            const std::string da = a.substr(i, ei - i), db = b.substr(j, ej - j);
            // Leading zeros are dropped so that the longer run is the larger number: "2" against
            // "10" is decided by 1 < 2 digits. Nothing is converted, so long runs cannot overflow.
            const std::size_t za = da.find_first_not_of('0'), zb = db.find_first_not_of('0');
            // A run of zeros alone becomes empty and so sorts below every other number.
            const std::string va = za == std::string::npos ? "" : da.substr(za);
            const std::string vb = zb == std::string::npos ? "" : db.substr(zb);
            if (va.size() != vb.size()) return va.size() < vb.size();
            if (va != vb) return va < vb;
            // Equal values, such as "01" and "1", are passed over and the comparison goes on
            // behind them.
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // One name ran out first: the one with less left comes first, and with nothing left in either
    // they count as equal.
    return a.size() - i < b.size() - j;
}


std::string ComName(int number) { return "COM" + std::to_string(number); }

bool IsUsb(const SerialDevice& d) {
    return d.kind == SerialDevice::Kind::UsbSerial || d.kind == SerialDevice::Kind::UsbModem;
}

// Gives "name (id)", or whichever of the two there is; when both are empty Describe leaves that
// part out.
std::string WithId(const std::string& name, const std::string& id) {
    if (name.empty()) return id;
    if (id.empty()) return name;
    return name + " (" + id + ")";
}

// The sentence a tooltip shows for a device.
std::string Describe(const SerialDevice& d) {
    std::string what;
    switch (d.kind) {
        case SerialDevice::Kind::UsbSerial: what = Tr("USB serial adapter"); break;
        case SerialDevice::Kind::UsbModem: what = Tr("USB modem"); break;
        case SerialDevice::Kind::Uart: what = Tr("UART"); break;
        case SerialDevice::Kind::Port: what = d.description.empty() ? Tr("serial port") : d.description; break;
    }
    std::string text = d.path + ": " + what;
    if (!d.driver.empty()) text += Tr(", driver %1", {d.driver});
    const std::string vendor = WithId(d.vendor, d.vendorId), product = WithId(d.product, d.productId);
    if (!vendor.empty()) text += Tr(", vendor %1", {vendor});
    if (!product.empty()) text += Tr(", product %1", {product});
    // A missing serial number is mentioned for USB devices only.
    if (!d.serial.empty())
        text += Tr(", serial number %1", {d.serial});
    else if (IsUsb(d))
        text += Tr(", no serial number");
    if (!d.stableName.empty()) text += Tr(", also %1", {d.stableName});
    if (d.console) text += Tr(", the kernel's console");
    return text;
}

// The result points into the vector passed in and is valid only while that vector lives unchanged.
const SerialDevice* Lookup(const std::vector<SerialDevice>& devices, const std::string& path, bool comNames) {
    for (const SerialDevice& d : devices) {
        if (d.path == path || (!d.stableName.empty() && d.stableName == path)) return &d;
        // Comparing numbers lets "com3" find "COM3". The test against 0 matters: two names that
        // are no COM names both give 0 and would otherwise match.
        if (comNames && ComNumberOf(d.path) != 0 && ComNumberOf(d.path) == ComNumberOf(path)) return &d;
    }
    return nullptr;
}

ComPort NamedPort(const std::vector<SerialDevice>& found, const std::string& named, bool comNames) {
    ComPort port;
    // The name is used exactly as given, even when no found device matches it; exists then says
    // so.
    port.device = named;
    port.named = true;
    const SerialDevice* d = Lookup(found, named, comNames);
    port.exists = d != nullptr;
    port.description = d ? Describe(*d) + Tr(" (named on the command line)")
                         : Tr("%1 (named on the command line)", {named});
    return port;
}

// ---- The rules -----------------------------------------------------------------

std::vector<SerialDevice> InRuleOrder(std::vector<SerialDevice> devices) {
    std::erase_if(devices, [](const SerialDevice& d) { return !d.present || d.console; });
    // Ports and USB devices form the first group, UARTs the second. The sort is stable, so devices
    // that compare equal keep the order in which the system listed them.
    std::stable_sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
        const int ga = a.kind == SerialDevice::Kind::Port ? 0 : IsUsb(a) ? 0 : 1;
        const int gb = b.kind == SerialDevice::Kind::Port ? 0 : IsUsb(b) ? 0 : 1;
        if (ga != gb) return ga < gb;
        // By number, COM3 comes before COM10; as text it would be the other way round.
        if (a.kind == SerialDevice::Kind::Port) return ComNumberOf(a.path) < ComNumberOf(b.path);
        // Within the USB devices, those with a stable name first, by it.
        const bool sa = !a.stableName.empty(), sb = !b.stableName.empty();
        if (ga == 0 && sa != sb) return sa;
        if (ga == 0 && sa) return NaturalLess(a.stableName, b.stableName);
        return NaturalLess(a.path, b.path);
    });
    return devices;
}

}  // namespace

int ComNumberOf(const std::string& name) {
    // "COM" with one to three digits, which also keeps the sum below from overflowing.
    if (name.size() < 4 || name.size() > 6) return 0;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        number = number * 10 + (name[i] - '0');
    }
    // 0 means "not a COM name" to the callers, so "COM0" and "COM256" give 0, while "com007" gives
    // 7.
    return number >= 1 && number <= 255 ? number : 0;
}

ComPorts AssignLinuxComPorts(const std::vector<SerialDevice>& devices, const std::array<std::string, 4>& named) {
    const std::vector<SerialDevice> found = InRuleOrder(devices);
    ComPorts ports;
    // Moves only forward, so this step hands out each found device at most once. With ttyUSB0 and
    // ttyUSB1 found and COM2 named /dev/ttyUSB0, COM1 skips to ttyUSB1, COM2 keeps its name and
    // COM3 falls back to /dev/ttyS2.
    std::size_t next = 0;
    // A device named by its path or by its stable name is not given twice.
    auto taken = [&](const SerialDevice& d) {
        for (const std::string& n : named)
            if (!n.empty() && (n == d.path || n == d.stableName)) return true;
        return false;
    };
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!named[i].empty()) {
            ports[i] = NamedPort(found, named[i], false);
            continue;
        }
        while (next < found.size() && taken(found[next])) ++next;
        if (next < found.size()) {
            ports[i] = ComPort{found[next].path, Describe(found[next]), true, false};
            ++next;
            continue;
        }
        const std::string path = DefaultComDevice(static_cast<int>(i) + 1);
        // Searches the full list, not the filtered one, so a console left out above can still be
        // described at its default path.
        const SerialDevice* d = Lookup(devices, path, false);
        if (d && d->present)
            ports[i] = ComPort{path, Describe(*d), true, false};
        else
            ports[i] = ComPort{path, Tr("%1: not found on this machine", {path}), false, false};
    }
    return ports;
}

ComPorts AssignWindowsComPorts(const std::vector<SerialDevice>& devices, const std::array<std::string, 4>& named) {
    std::vector<SerialDevice> found;
    // A path that is not a COM name cannot be matched to an entry by number and is dropped.
    for (const SerialDevice& d : InRuleOrder(devices))
        if (ComNumberOf(d.path) > 0) found.push_back(d);
    // Runs parallel to found: used[k] marks a port that must not stand in for a missing one.
    std::vector<bool> used(found.size(), false);
    for (std::size_t k = 0; k < found.size(); ++k)
        for (const std::string& n : named)
            if (!n.empty() && ComNumberOf(n) == ComNumberOf(found[k].path)) used[k] = true;
    ComPorts ports;
    // First every entry whose port is there, so that an entry before it
    // cannot take it.
    std::array<bool, 4> done{};
    // With COM1 and COM5 present and nothing named, this pass gives COM1 its own port; the next
    // gives COM5 to COM2 and leaves COM3 and COM4 without one.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!named[i].empty()) {
            ports[i] = NamedPort(found, named[i], true);
            done[i] = true;
            continue;
        }
        for (std::size_t k = 0; k < found.size(); ++k)
            if (ComNumberOf(found[k].path) == static_cast<int>(i) + 1) {
                ports[i] = ComPort{found[k].path, Describe(found[k]), true, false};
                used[k] = done[i] = true;
            }
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (done[i]) continue;
        const std::string own = ComName(static_cast<int>(i) + 1);
        while (next < found.size() && (used[next] || ComNumberOf(found[next].path) <= 4)) ++next;
        if (next < found.size()) {
            used[next] = true;
            ports[i] =
                ComPort{found[next].path, Describe(found[next]) + Tr(" (this computer has no %1)", {own}), true, false};
            ++next;
        } else {
            // Keeps its own name as the device, marked as not existing, so the entry is never
            // blank.
            ports[i] = ComPort{own, Tr("%1: this computer has no such port", {own}), false, false};
        }
    }
    return ports;
}

// ---- The table the COM names are read from ---------------------------------------

std::string DefaultComDevice(int number) {
#ifdef _WIN32
    return ComName(number);
#else
    // COM names count from 1 and the kernel's from 0: COM1 is /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(number - 1);
#endif
}

namespace {

// The system's rules over what was found and named. Called with g_mutex held.
ComPorts Assign(const std::vector<SerialDevice>& devices) {
    std::array<std::string, 4> named;
    // Uses find, because operator[] would add an empty name for each number asked about.
    for (int n = 1; n <= 4; ++n)
        if (auto it = g_named.find(n); it != g_named.end()) named[static_cast<std::size_t>(n - 1)] = it->second;
#ifdef _WIN32
    return AssignWindowsComPorts(devices, named);
#else
    return AssignLinuxComPorts(devices, named);
#endif
}

}  // namespace

void SetComDevice(int number, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An empty path takes the name back, and the entry is assigned by the rules again.
    if (path.empty())
        g_named.erase(number);
    else
        g_named[number] = path;
    // All four are assigned anew, since naming one device can shift what the other entries get.
    if (g_searched) g_ports = Assign(g_devices);
}

std::string NamedComDevice(int number) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_named.find(number);
    return it == g_named.end() ? std::string() : it->second;
}

std::string ComDeviceFor(int number) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A name by hand comes first, then the search's result, then the default. A number outside 1
    // to 4 never indexes g_ports.
    if (auto it = g_named.find(number); it != g_named.end()) return it->second;
    if (g_searched && number >= 1 && number <= 4) return g_ports[static_cast<std::size_t>(number - 1)].device;
    return DefaultComDevice(number);
}

void SetDeviceLister(std::function<std::vector<SerialDevice>()> lister) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lister = std::move(lister);
}

void FindComPorts() {
    std::function<std::vector<SerialDevice>()> lister;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // A copy, so that SetDeviceLister can replace the function while this one is still
        // running.
        lister = g_lister;
    }
    // Outside the lock: the system's lookup takes a while.
    const std::vector<SerialDevice> devices = lister ? lister() : ListSerialDevices();
    // The whole result is replaced under one lock, so a reader sees the old search or the new one,
    // not a mixture. Names set while the listing ran are included, because Assign reads them only
    // now.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_found = InRuleOrder(devices);
    // The search may run again, and consoles of an earlier run must not pile up.
    g_consoles.clear();
    for (const SerialDevice& d : devices)
        if (d.present && d.console) g_consoles.push_back(d);
    g_phantoms = static_cast<std::size_t>(std::count_if(devices.begin(), devices.end(),
                                                        [](const SerialDevice& d) { return !d.present; }));
    g_devices = devices;
    g_ports = Assign(g_devices);
    // Set last, once there is an assignment to read; from here on SetComDevice renews it.
    g_searched = true;
}

ComPort DescribeComPort(int number) {
    if (number < 1 || number > 4) return {};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_searched) return g_ports[static_cast<std::size_t>(number - 1)];
    }
    // Reached only before the first search. The block above has released the mutex, which
    // NamedComDevice locks again; still holding it here would deadlock.
    const std::string named = NamedComDevice(number);
    ComPort port;
    port.device = named.empty() ? DefaultComDevice(number) : named;
    port.named = !named.empty();
    port.description = port.device;
    return port;
}

std::vector<SerialDevice> FoundSerialDevices() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_found;
}

std::string ComPortAdvice(int number) {
    const ComPort port = DescribeComPort(number);
    // Advice is only for an entry whose device is not there.
    if (port.exists) return {};
    const std::vector<SerialDevice> found = FoundSerialDevices();
    if (found.empty()) return Tr("The system has no serial ports.");
    std::string names;
    for (const SerialDevice& d : found) names += (names.empty() ? "" : ", ") + d.path;
    // A stable name survives re-plugging: that is the one to give.
    const SerialDevice& first = found.front();
    // %2 stands twice in the sentence and both places are filled with the same name.
    return Tr("The system has %1; --com1 %2 puts %2 on COM1.",
              {names, first.stableName.empty() ? first.path : first.stableName});
}

std::string ListPortsText() {
    std::string text = Tr("Serial devices found:") + "\n";
    // A copy taken under its own lock; a search running meanwhile could make this list and the
    // ports below come from different runs.
    const std::vector<SerialDevice> found = FoundSerialDevices();
    for (const SerialDevice& d : found) text += "  " + Describe(d) + "\n";
    if (found.empty()) text += "  " + Tr("none") + "\n";
    std::size_t phantoms;
    std::vector<SerialDevice> consoles;
    {
        // Only copies are made under the lock; the describing and translating happen after it is
        // released.
        std::lock_guard<std::mutex> lock(g_mutex);
        phantoms = g_phantoms;
        consoles = g_consoles;
    }
    for (const SerialDevice& d : consoles) text += Tr("Left out: %1.", {Describe(d)}) + "\n";
    if (phantoms > 0)
        text += Tr("Left out: %1 UART ports the kernel lists with no hardware behind them.", {std::to_string(phantoms)}) +
                "\n";
    text += Tr("The window's ports:") + "\n";
    // DescribeComPort locks for each entry by itself, so the mutex must be free here. Before a
    // search the lines show just the device names.
    for (int n = 1; n <= 4; ++n) text += "  " + ComName(n) + "  " + DescribeComPort(n).description + "\n";
    return text;
}

}  // namespace platform
