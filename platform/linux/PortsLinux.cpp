// The serial devices of a Linux machine, as udev knows them: every terminal
// device with a device behind it (the consoles and pseudo-terminals have
// none), what bus it is on, its driver, and for USB what the device says of
// itself. udev's database adds the names it gave (/dev/serial/by-id) and the
// vendor's and product's names from its hardware database; without the
// database (no udev daemon) the same comes from the device's attributes,
// which libudev reads just as well. A build without libudev looks at /dev
// itself.
//
// The 8250 driver lists a number of ports (often 32) whether or not a UART
// is there; such a port's type is "unknown". The serial core gives the type
// as an attribute, so the port need not be opened to learn it, which would
// raise its modem lines; only where the attribute is missing is it asked
// with TIOCGSERIAL, as other serial programs do. A UART that carries the
// kernel's console is marked as such: the probe and the close-down would be
// written into the console.

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef CMUX_HAVE_LIBUDEV
#include <libudev.h>
#endif

#include "platform/Ports.h"

namespace platform {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Whether a UART answers behind the node: its type is not PORT_UNKNOWN. A
// node whose open fails for want of hardware (EIO) has none.
bool UartAnswers(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    const bool known = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return known;
}

std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The /dev/serial/by-id link that leads to a node, looked up in the folder
// where udev's database has not named it.
std::string StableNameOf(const std::string& node) {
    const std::string folder = "/dev/serial/by-id";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {};
    const std::string target = Resolved(node);
    std::string found;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = folder + "/" + e->d_name;
        if (!target.empty() && Resolved(link) == target && (found.empty() || link < found)) found = link;
    }
    ::closedir(dir);
    return found;
}

SerialDevice::Kind KindOfName(const std::string& name) {
    if (StartsWith(name, "ttyACM")) return SerialDevice::Kind::UsbModem;
    if (StartsWith(name, "ttyUSB")) return SerialDevice::Kind::UsbSerial;
    return SerialDevice::Kind::Uart;
}

// Without libudev: the usual names under /dev.
std::vector<SerialDevice> ListFromDev() {
    std::vector<SerialDevice> devices;
    DIR* dir = ::opendir("/dev");
    if (!dir) return devices;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!StartsWith(name, "ttyUSB") && !StartsWith(name, "ttyACM") && !StartsWith(name, "ttyS")) continue;
        SerialDevice d;
        d.path = "/dev/" + name;
        d.kind = KindOfName(name);
        d.present = d.kind != SerialDevice::Kind::Uart || UartAnswers(d.path);
        d.stableName = StableNameOf(d.path);
        devices.push_back(std::move(d));
    }
    ::closedir(dir);
    return devices;
}

#ifdef CMUX_HAVE_LIBUDEV
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// udev's *_ENC properties keep blanks and odd characters as \x20 escapes.
std::string Decoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    // Trailing blanks pad some devices' names.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The first of a device's properties that is set.
std::string Property(udev_device* d, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const std::string value = Text(udev_device_get_property_value(d, name));
        if (!value.empty())
            return StartsWith(name, "ID_") && std::string(name).ends_with("_ENC") ? Decoded(value) : value;
    }
    return {};
}

std::string Attribute(udev_device* d, const char* name) {
    std::string value = Text(udev_device_get_sysattr_value(d, name));
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

SerialDevice Describe(udev_device* tty, udev_device* parent) {
    SerialDevice d;
    d.path = Text(udev_device_get_devnode(tty));
    const std::string name = Text(udev_device_get_sysname(tty));
    // Newer kernels put a port device of the serial core between a UART and
    // its driver: the driver that counts is the first one above that.
    for (udev_device* p = parent; p; p = udev_device_get_parent(p)) {
        if (Text(udev_device_get_subsystem(p)) == "serial-base") continue;
        d.driver = Text(udev_device_get_driver(p));
        if (!d.driver.empty()) break;
    }
    for (udev_list_entry* l = udev_device_get_devlinks_list_entry(tty); l; l = udev_list_entry_get_next(l)) {
        const std::string link = Text(udev_list_entry_get_name(l));
        if (StartsWith(link, "/dev/serial/by-id/") && (d.stableName.empty() || link < d.stableName)) d.stableName = link;
    }
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
        d.kind = StartsWith(name, "ttyACM") || d.driver == "cdc_acm" ? SerialDevice::Kind::UsbModem
                                                                     : SerialDevice::Kind::UsbSerial;
        d.vendorId = Property(tty, {"ID_VENDOR_ID", "ID_USB_VENDOR_ID"});
        if (d.vendorId.empty()) d.vendorId = Attribute(usb, "idVendor");
        d.productId = Property(tty, {"ID_MODEL_ID", "ID_USB_MODEL_ID"});
        if (d.productId.empty()) d.productId = Attribute(usb, "idProduct");
        d.vendor = Property(tty, {"ID_VENDOR_FROM_DATABASE", "ID_VENDOR_ENC", "ID_USB_VENDOR_ENC"});
        if (d.vendor.empty()) d.vendor = Attribute(usb, "manufacturer");
        d.product = Property(tty, {"ID_MODEL_FROM_DATABASE", "ID_MODEL_ENC", "ID_USB_MODEL_ENC"});
        if (d.product.empty()) d.product = Attribute(usb, "product");
        d.serial = Property(tty, {"ID_SERIAL_SHORT", "ID_USB_SERIAL_SHORT"});
        if (d.serial.empty()) d.serial = Attribute(usb, "serial");
        if (d.stableName.empty()) d.stableName = StableNameOf(d.path);
        return d;
    }
    d.kind = SerialDevice::Kind::Uart;
    // The serial core's ports carry their type; 0 is PORT_UNKNOWN.
    const std::string type = Attribute(tty, "type");
    d.present = type.empty() ? UartAnswers(d.path) : type != "0";
    d.console = Attribute(tty, "console") == "Y";
    return d;
}

std::vector<SerialDevice> ListFromUdev(udev* u) {
    std::vector<SerialDevice> devices;
    udev_enumerate* e = udev_enumerate_new(u);
    if (!e) return devices;
    udev_enumerate_add_match_subsystem(e, "tty");
    udev_enumerate_scan_devices(e);
    for (udev_list_entry* l = udev_enumerate_get_list_entry(e); l; l = udev_list_entry_get_next(l)) {
        udev_device* tty = udev_device_new_from_syspath(u, udev_list_entry_get_name(l));
        if (!tty) continue;
        // Consoles, virtual terminals and pseudo-terminals have no device
        // behind them; other terminals (Bluetooth, gadgets) are no port of
        // the kinds a modem is on.
        udev_device* parent = udev_device_get_parent(tty);
        const std::string name = Text(udev_device_get_sysname(tty));
        const bool usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device") != nullptr;
        const bool uart = !Attribute(tty, "type").empty() || StartsWith(name, "ttyS");
        if (parent && udev_device_get_devnode(tty) && (usb || uart)) devices.push_back(Describe(tty, parent));
        udev_device_unref(tty);
    }
    udev_enumerate_unref(e);
    return devices;
}
#endif

}  // namespace

std::vector<SerialDevice> ListSerialDevices() {
#ifdef CMUX_HAVE_LIBUDEV
    if (udev* u = udev_new()) {
        std::vector<SerialDevice> devices = ListFromUdev(u);
        udev_unref(u);
        return devices;
    }
#endif
    return ListFromDev();
}

}  // namespace platform
