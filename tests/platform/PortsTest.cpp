// Which devices COM1 ... COM4 stand for, over made-up machines: the device
// list goes in where the system's lookup would (SetDeviceLister), and what
// comes out is what the driver opens (ComDevicePath) and what the window's
// tooltips say (DescribeComPort). The Windows rules are the same kind of
// function and are checked here too.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/Ports.h"
#include "platform/Serial.h"

namespace {

using platform::SerialDevice;
using Kind = SerialDevice::Kind;

// An adapter as the system's lookup would report it. An empty `byId` makes one without a stable
// name, an empty `serial` one without a serial number; the fixed vendor and product texts come
// back in the descriptions the cases look for.
SerialDevice Usb(std::string path, std::string byId, std::string serial) {
    SerialDevice d;
    d.path = std::move(path);
    d.kind = Kind::UsbSerial;
    // Without this choice an adapter lacking a by-id name would carry the bare directory as its
    // stable name, and would no longer test the ordering of devices that have none.
    d.stableName = byId.empty() ? std::string() : "/dev/serial/by-id/" + byId;
    d.driver = "ftdi_sio";
    d.vendor = "FTDI";
    d.vendorId = "0403";
    d.product = "FT232R USB UART";
    d.productId = "6001";
    d.serial = std::move(serial);
    return d;
}

// Always gets a stable name, so `byId` must not be empty here.
SerialDevice Acm(std::string path, std::string byId) {
    SerialDevice d;
    d.path = std::move(path);
    d.kind = Kind::UsbModem;
    d.stableName = "/dev/serial/by-id/" + byId;
    d.driver = "cdc_acm";
    d.vendor = "Quectel";
    d.vendorId = "2c7c";
    d.product = "EG25-G";
    d.productId = "0125";
    d.serial = "0001";
    return d;
}

// With `present` false this is a device node with no UART behind it; with `console` true the UART
// is real but taken by the kernel. Neither counts as a free port.
SerialDevice Uart(std::string path, bool present = true, bool console = false) {
    SerialDevice d;
    d.path = std::move(path);
    d.kind = Kind::Uart;
    d.driver = "serial";
    d.present = present;
    d.console = console;
    return d;
}

// Both ends are included: PhantomUarts(2, 31) gives the thirty nodes /dev/ttyS2 to /dev/ttyS31.
std::vector<SerialDevice> PhantomUarts(int from, int to) {
    std::vector<SerialDevice> out;
    for (int n = from; n <= to; ++n) out.push_back(Uart("/dev/ttyS" + std::to_string(n), false));
    return out;
}

// Joins the lists in the order given, the fold appending one after the other to `first`, which is
// a copy. Order matters to the cases: the first one puts the USB adapter last, so its place at
// COM1 can only come from the sorting.
template <typename... Lists>
std::vector<SerialDevice> Machine(std::vector<SerialDevice> first, Lists... rest) {
    (first.insert(first.end(), rest.begin(), rest.end()), ...);
    return first;
}

struct LinuxCase {
    const char* name;
    std::vector<SerialDevice> machine;
    // What SetComDevice is given for COM1 to COM4; an empty string leaves the entry to be filled
    // from the machine.
    std::array<std::string, 4> named;
    std::array<std::string, 4> devices;  // what COM1 ... COM4 open
    // Whether the entry's device was found on the machine. A named path keeps its entry even when
    // it was not: /dev/pts/7 is COM1 with false here.
    std::array<bool, 4> exists;
    // Each piece must occur somewhere in the text; the wording between them is left open.
    std::vector<std::string> com1Says;  // in COM1's description
    std::string com4Advice;             // in the advice for COM4; empty: none
};

const std::array<std::string, 4> kNone{};

// Free entries take the found devices in order, and one left over falls back to its own ttyS name,
// COM2 to /dev/ttyS1. A fallback may thus repeat a device: with the console on ttyS0, the free
// ttyS3 becomes COM1, while COM4 falls back to that same ttyS3 and so exists too.
std::vector<LinuxCase> LinuxCases() {
    return {
        {"USB and ACM first by their stable names, then the real UARTs; the phantom ones left out",
         Machine({Uart("/dev/ttyS0"), Acm("/dev/ttyACM0", "usb-Quectel_EG25-G_0001-if02"), Uart("/dev/ttyS1")},
                 PhantomUarts(2, 31),
                 std::vector{Usb("/dev/ttyUSB0", "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "A1B2C3")}),
         kNone,
         {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS1"},
         {true, true, true, true},
         {"/dev/ttyUSB0", "USB serial adapter", "ftdi_sio", "FTDI (0403)", "FT232R USB UART (6001)", "A1B2C3",
          "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"},
         ""},
        {"the stable names' order, not the devices'; those without one after, ttyUSB2 before ttyUSB10",
         {Usb("/dev/ttyUSB10", "", "X"), Usb("/dev/ttyUSB0", "usb-B-port0", "B"), Usb("/dev/ttyUSB2", "", "Y"),
          Usb("/dev/ttyUSB1", "usb-A-port0", "A")},
         kNone,
         {"/dev/ttyUSB1", "/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10"},
         {true, true, true, true},
         {"usb-A-port0"},
         ""},
        {"a USB adapter without serial number; the entries left keep their names",
         {Usb("/dev/ttyUSB0", "usb-1a86_USB_Serial-if00-port0", "")},
         kNone,
         {"/dev/ttyUSB0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"},
         {true, false, false, false},
         {"no serial number"},
         "--com1 /dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"},
        {"only phantom UARTs: today's names, standing for nothing",
         PhantomUarts(0, 31),
         kNone,
         {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"},
         {false, false, false, false},
         {"/dev/ttyS0: not found"},
         "no serial ports"},
        {"none at all",
         {},
         kNone,
         {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"},
         {false, false, false, false},
         {"not found"},
         "no serial ports"},
        {"a UART with the kernel's console on it is no free port",
         {Uart("/dev/ttyS0", true, true), Uart("/dev/ttyS3")},
         kNone,
         {"/dev/ttyS3", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"},
         {true, false, false, true},
         {"/dev/ttyS3: UART"},
         ""},
        {"a named device holds its entry; what is found fills the others, the named one not twice",
         {Usb("/dev/ttyUSB0", "usb-FTDI-port0", "A"), Acm("/dev/ttyACM0", "usb-Quectel-if02"), Uart("/dev/ttyS0")},
         {"/dev/pts/7", "/dev/ttyACM0", "", ""},
         {"/dev/pts/7", "/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyS0"},
         {false, true, true, true},
         {"/dev/pts/7", "named on the command line"},
         ""},
        {"a device named by its stable name is that device, and not given twice",
         {Usb("/dev/ttyUSB0", "usb-FTDI-port0", "A"), Uart("/dev/ttyS0")},
         {"", "/dev/serial/by-id/usb-FTDI-port0", "", ""},
         {"/dev/ttyS0", "/dev/serial/by-id/usb-FTDI-port0", "/dev/ttyS2", "/dev/ttyS3"},
         {true, true, false, false},
         {"/dev/ttyS0: UART"},
         "The system has /dev/ttyUSB0, /dev/ttyS0"},
    };
}

// Names, lister and found devices are kept by the platform layer across tests, so each test that
// changes them must use this fixture to have them put back.
class PortDiscoveryTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Back to a machine without serial devices and nothing named.
        for (int n = 1; n <= 4; ++n) platform::SetComDevice(n, "");
        // The look must come while the empty lister is in place. What was found stays until the
        // next look, so taking the lister away first would not clear the list in the same way.
        platform::SetDeviceLister([] { return std::vector<SerialDevice>{}; });
        platform::FindComPorts();
        platform::SetDeviceLister({});
    }
};

TEST_F(PortDiscoveryTest, TheEntriesStandForTheMachinesDevices) {
    for (const LinuxCase& c : LinuxCases()) {
        SCOPED_TRACE(c.name);
        // All four are set for each case, the empty ones too; otherwise a name from the case
        // before would still hold its entry.
        for (int n = 1; n <= 4; ++n) platform::SetComDevice(n, c.named[static_cast<std::size_t>(n - 1)]);
        // Refers to the case instead of copying it, so the lister is good only while the loop's
        // list lives; TearDown puts another in its place before looking again.
        platform::SetDeviceLister([&c] { return c.machine; });
        platform::FindComPorts();
        for (int n = 1; n <= 4; ++n) {
            const auto i = static_cast<std::size_t>(n - 1);
            EXPECT_EQ(platform::ComDevicePath("COM" + std::to_string(n)), c.devices[i]) << "COM" << n;
            EXPECT_EQ(platform::DescribeComPort(n).exists, c.exists[i]) << "COM" << n;
        }
        // Only COM1's description and COM4's advice are checked. COM4 is filled last, so it is the
        // entry that shows when the machine has run out of devices.
        const std::string com1 = platform::DescribeComPort(1).description;
        for (const std::string& part : c.com1Says) EXPECT_NE(com1.find(part), std::string::npos) << com1;
        const std::string advice = platform::ComPortAdvice(4);
        // In the table, advice is expected exactly where COM4 does not exist. An empty expectation
        // must be matched as such, since searching for an empty string would succeed in any text.
        if (c.com4Advice.empty())
            EXPECT_EQ(advice, "");
        else
            EXPECT_NE(advice.find(c.com4Advice), std::string::npos) << advice;
    }
}

// The machine is looked at again each time: a device plugged in since shows.
TEST_F(PortDiscoveryTest, EachLookSeesTheMachineAsItIsNow) {
    std::vector<SerialDevice> machine = PhantomUarts(0, 3);
    // Captured by reference, so the adapter added below is in the list at the next look without
    // setting the lister again.
    platform::SetDeviceLister([&machine] { return machine; });
    platform::FindComPorts();
    EXPECT_EQ(platform::ComDevicePath("COM1"), "/dev/ttyS0");
    machine.push_back(Usb("/dev/ttyUSB0", "usb-FTDI-port0", "A"));
    EXPECT_EQ(platform::ComDevicePath("COM1"), "/dev/ttyS0") << "not before it is looked for";
    platform::FindComPorts();
    EXPECT_EQ(platform::ComDevicePath("COM1"), "/dev/ttyUSB0");
    // Named afterwards, a device holds at once and the rest move up.
    platform::SetComDevice(1, "/dev/pts/3");
    EXPECT_EQ(platform::ComDevicePath("COM1"), "/dev/pts/3");
    // No FindComPorts comes in between: naming a device shares out anew what the last look found,
    // and the adapter moves from COM1 to COM2.
    EXPECT_EQ(platform::ComDevicePath("COM2"), "/dev/ttyUSB0");
}

TEST_F(PortDiscoveryTest, TheListNamesWhatWasFoundAndLeftOut) {
    platform::SetDeviceLister([] {
        // The console UART is ttyS4, outside the phantom range 0 to 3, so the count of four and
        // the line about the console cannot be confused.
        return Machine({Usb("/dev/ttyUSB0", "usb-FTDI-port0", "A"), Uart("/dev/ttyS4", true, true)}, PhantomUarts(0, 3));
    });
    platform::FindComPorts();
    const std::string text = platform::ListPortsText();
    EXPECT_NE(text.find("  /dev/ttyUSB0: USB serial adapter"), std::string::npos) << text;
    EXPECT_NE(text.find("4 UART ports"), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/ttyS4: UART, driver serial, the kernel's console"), std::string::npos) << text;
    EXPECT_NE(text.find("  COM1  /dev/ttyUSB0"), std::string::npos) << text;
    // Only the adapter is usable here, so COM2 already falls back to its default name and is
    // marked as not found.
    EXPECT_NE(text.find("  COM2  /dev/ttyS1: not found"), std::string::npos) << text;
}

struct WindowsCase {
    const char* name;
    // In the order the map gives them, which need not be sorted.
    std::vector<std::string> ports;  // the serial-port map
    std::array<std::string, 4> named;
    std::array<std::string, 4> devices;
    std::array<bool, 4> exists;
};

// Needs no fixture: the rules get the map and the names as arguments and return the entries. With
// COM12, COM3, COM5 and COM1 on the machine, COM1 and COM3 stand for themselves, COM2 takes COM5
// and COM4 takes COM12; sorted as text, COM12 would come before COM5.
TEST(WindowsPortRulesTest, AnAbsentEntryStandsForTheNextPortAboveCom4) {
    const WindowsCase cases[] = {
        {"only COM7", {"COM7"}, kNone, {"COM7", "COM2", "COM3", "COM4"}, {true, false, false, false}},
        {"COM3 stays COM3; the gaps take COM5 and COM12 in number order",
         {"COM12", "COM3", "COM5", "COM1"},
         kNone,
         {"COM1", "COM5", "COM3", "COM12"},
         {true, true, true, true}},
        {"a named port holds and is not given twice",
         {"COM7", "COM9"},
         {"", "COM7", "", ""},
         {"COM9", "COM7", "COM3", "COM4"},
         {true, true, false, false}},
        {"none at all", {}, kNone, {"COM1", "COM2", "COM3", "COM4"}, {false, false, false, false}},
    };
    for (const WindowsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SerialDevice> map;
        for (const std::string& p : c.ports) {
            // Path and description are all that is filled in; the other fields keep their
            // defaults.
            SerialDevice d;
            d.path = p;
            d.description = "USB Serial Device";
            map.push_back(d);
        }
        const platform::ComPorts ports = platform::AssignWindowsComPorts(map, c.named);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(ports[i].device, c.devices[i]) << "COM" << i + 1;
            EXPECT_EQ(ports[i].exists, c.exists[i]) << "COM" << i + 1;
        }
    }
    std::vector<SerialDevice> one(1);
    one[0].path = "COM7";
    one[0].description = "USB Serial Device";
    // Copied out of the returned entries, which are gone after this statement.
    const platform::ComPort com1 = platform::AssignWindowsComPorts(one, kNone)[0];
    EXPECT_NE(com1.description.find("COM7: USB Serial Device"), std::string::npos) << com1.description;
    // When COM1 stands for another port, the text must say both which port is used and that the
    // machine has no COM1 of its own.
    EXPECT_NE(com1.description.find("no COM1"), std::string::npos) << com1.description;
}

}  // namespace
