// Which serial devices the window's COM1 ... COM4 stand for.
//
// A name given for an entry (the command line's --comN, SetComDevice) always
// holds. The other entries stand for what this machine has, looked for
// afresh by FindComPorts:
//  - on Linux, the USB serial adapters and USB modems first, in the order of
//    their /dev/serial/by-id names where they have one, then the UARTs that
//    are really there (the kernel lists many 8250 ports with no hardware
//    behind them) and carry no console; an entry nothing is left for keeps
//    /dev/ttyS0 ... ttyS3;
//  - on Windows, an entry whose port the system has is that port (COM3 is
//    COM3); one whose port it lacks stands for the next port it has above
//    COM4, in number order, so that a USB modem on COM7 can be chosen.
// What decides is a pure function over a described device list
// (AssignComPorts), so that it can be checked against any machine.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The number of a COM name ("COM7", "com12"): 1 to 255; 0 when it is none.
int ComNumberOf(const std::string& name);

// One serial device as the system describes it.
struct SerialDevice {
    enum class Kind : std::uint8_t {
        UsbSerial,  // a USB serial adapter (Linux: ttyUSB)
        UsbModem,   // a USB modem's own serial function (Linux: ttyACM)
        Uart,       // a UART of the machine (Linux: ttyS, ttyAMA, ...)
        Port,       // a port of Windows' serial-port map, whatever is behind it
    };
    std::string path;  // what opens it: /dev/ttyUSB0, COM7
    Kind kind = Kind::Port;
    bool present = true;                  // false: a UART the kernel lists with no hardware behind it
    bool console = false;                 // a UART the kernel's console is on: no free port
    std::string stableName;               // its /dev/serial/by-id link; empty when none
    std::string driver;                   // ftdi_sio, cdc_acm, serial8250; on Windows its service
    std::string description;              // on Windows the system's description of the device
    std::string vendor, product, serial;  // USB, where known
    std::string vendorId, productId;      // USB, four hex digits
};

// What one COM entry stands for.
struct ComPort {
    std::string device;       // what the COM name opens
    std::string description;  // a sentence naming it, for the entry's tooltip
    bool exists = false;      // a device the system has (false: the name stands for nothing found)
    bool named = false;       // given for it, not found
};
using ComPorts = std::array<ComPort, 4>;

// The rules. named[i] is what was given for COMi+1 (empty: nothing). On
// Linux devices are paths; on Windows ports are "COMn" names.
ComPorts AssignLinuxComPorts(const std::vector<SerialDevice>& found, const std::array<std::string, 4>& named);
ComPorts AssignWindowsComPorts(const std::vector<SerialDevice>& found, const std::array<std::string, 4>& named);

// The system's own list of its serial devices (udev on Linux, with a plain
// look at /dev where there is none; the serial-port map of the registry on
// Windows), in no particular order.
std::vector<SerialDevice> ListSerialDevices();
// Where FindComPorts gets its devices: the system's list unless a test puts
// a made-up one here (an empty function gives the system's back).
void SetDeviceLister(std::function<std::vector<SerialDevice>()> lister);

// Looks at the system again and lets the entries not named stand for what
// it has now. Until it is first called they stand for the system's default
// names (/dev/ttyS0 ... /dev/ttyS3, COM1 ... COM4).
void FindComPorts();
// What COMnumber (1 ... 4) stands for now.
ComPort DescribeComPort(int number);
// The devices the last FindComPorts found, in the order of the rules.
std::vector<SerialDevice> FoundSerialDevices();
// When COMnumber stands for nothing the system has: a sentence naming the
// ports it has and how to put one on COM1; empty otherwise.
std::string ComPortAdvice(int number);
// What --list-ports prints: the devices found and what each entry stands for.
std::string ListPortsText();

// The name an entry has when it stands for nothing else.
std::string DefaultComDevice(int number);
// What was named for COMnumber, or "" (the table SetComDevice fills; an
// empty name lets the entry stand for what is found again).
std::string NamedComDevice(int number);
// The device COMnumber (1 ... 9) opens: what was named, else what was found,
// else the default name. ComDevicePath turns it into the system's form.
std::string ComDeviceFor(int number);

}  // namespace platform
