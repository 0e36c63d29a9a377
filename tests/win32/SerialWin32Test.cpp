// The Windows additions of the serial layer and the program's command line:
// which device a COM name opens, what a failure is called, which ports the
// options name, and "-" for a capture or trace in a program that may have no
// standard streams.

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include "link/tap/OutputFile.h"
#include "platform/Serial.h"
#include "window/StartOptions.h"

namespace {

using platform::ComDevicePath;
using platform::SerialErrorCode;
using platform::SetComDevice;

TEST(ComDeviceWin32Test, ComNamesOpenThroughTheDeviceNamespace) {
    // Only the \\.\ form reaches COM10 and above; it is used for every port.
    EXPECT_EQ(ComDevicePath("COM1"), "\\\\.\\COM1");
    EXPECT_EQ(ComDevicePath("COM4"), "\\\\.\\COM4");
    EXPECT_EQ(ComDevicePath("COM12"), "\\\\.\\COM12");
    EXPECT_EQ(ComDevicePath("com7"), "\\\\.\\COM7");
    // Anything else is a device path and stays as it is.
    EXPECT_EQ(ComDevicePath("\\\\.\\COM9"), "\\\\.\\COM9");
    EXPECT_EQ(ComDevicePath("COM"), "COM");
    EXPECT_EQ(ComDevicePath("COM0"), "COM0");
    EXPECT_EQ(ComDevicePath("COM1X"), "COM1X");
}

TEST(ComDeviceWin32Test, AnotherComNameStandsForAWindowPort) {
    SetComDevice(1, "COM7");
    SetComDevice(2, "\\\\.\\COM15");
    SetComDevice(4, "com21");
    EXPECT_EQ(ComDevicePath("COM1"), "\\\\.\\COM7");
    EXPECT_EQ(ComDevicePath("COM2"), "\\\\.\\COM15");
    EXPECT_EQ(ComDevicePath("COM3"), "\\\\.\\COM3");
    EXPECT_EQ(ComDevicePath("COM4"), "\\\\.\\COM21");
    for (int n = 1; n <= 4; ++n) SetComDevice(n, "COM" + std::to_string(n));
}

TEST(SerialErrorWin32Test, SystemErrorsBecomeReasons) {
    struct Case {
        DWORD error;
        SerialErrorCode code;
        const char* says;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, SerialErrorCode::NotFound, "Устройства COM5 нет"},
        {ERROR_PATH_NOT_FOUND, SerialErrorCode::NotFound, "--com1 COM7"},
        {ERROR_ACCESS_DENIED, SerialErrorCode::Busy, "занят другой программой"},
        {ERROR_SHARING_VIOLATION, SerialErrorCode::Busy, "закройте ее"},
        {ERROR_INVALID_HANDLE, SerialErrorCode::BadHandle, "Порт не открыт"},
        {ERROR_DEVICE_REMOVED, SerialErrorCode::Disconnected, "отключен"},
        {ERROR_GEN_FAILURE, SerialErrorCode::Disconnected, "пропал"},
        {ERROR_OPERATION_ABORTED, SerialErrorCode::Disconnected, "пропал"},
        {ERROR_NOT_ENOUGH_MEMORY, SerialErrorCode::Other, "Ошибка порта"},
    };
    ComDevicePath("COM5");  // the device the reason names
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ::SetLastError(c.error);
        const platform::SerialError e = platform::GetLastSerialError();
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.systemError, static_cast<int>(c.error));
        const std::string text = e.Describe();
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        if (c.code != SerialErrorCode::BadHandle) {
            EXPECT_NE(text.find("COM5"), std::string::npos) << text;
            EXPECT_EQ(text.find("\\\\.\\"), std::string::npos) << "the user knows the port as COM5: " << text;
        }
    }
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(platform::GetLastSerialError().code, SerialErrorCode::None);
}

TEST(StartOptionsWin32Test, ComOptionsNameOtherPorts) {
    const MainUnit::StartCommand command = MainUnit::ParseStartOptions({"--com1", "COM7", "--com4=COM12"});
    ASSERT_EQ(command.action, MainUnit::StartCommand::Action::Run);
    MainUnit::MapComDevices(command.options);
    EXPECT_EQ(ComDevicePath("COM1"), "\\\\.\\COM7");
    EXPECT_EQ(ComDevicePath("COM2"), "\\\\.\\COM2");
    EXPECT_EQ(ComDevicePath("COM4"), "\\\\.\\COM12");
    for (int n = 1; n <= 4; ++n) SetComDevice(n, "COM" + std::to_string(n));

    // The help speaks of Windows ports, not of Linux devices or the
    // simulated modem.
    const std::string help = MainUnit::StartHelp("cmux-demo.exe");
    EXPECT_NE(help.find("--com1 COM7"), std::string::npos);
    EXPECT_EQ(help.find("/dev/"), std::string::npos);
    EXPECT_EQ(help.find("--simulate"), std::string::npos);
    EXPECT_NE(help.find("--capture <file>"), std::string::npos);
    EXPECT_NE(help.find("--trace <file>"), std::string::npos);
}

TEST(TapOutputWin32Test, DashWithoutAStandardStreamIsRefusedClearly) {
    // A program started from the desktop has no standard streams: "-" must
    // say so, not write into nothing. Descriptor 9 stands for such a stream.
    tap::OutputFile none;
    EXPECT_FALSE(none.Open("-", 9));
    EXPECT_NE(none.Problem().find("there is no standard error"), std::string::npos) << none.Problem();
    EXPECT_NE(none.Problem().find("name a file"), std::string::npos);

    // A stream that is there is taken, in binary mode: a capture's 0x0A
    // must not become 0D 0A.
    tap::OutputFile out;
    EXPECT_TRUE(out.Open("-", 1));
    EXPECT_EQ(out.Name(), "standard output");
    EXPECT_EQ(::_setmode(1, _O_BINARY), _O_BINARY) << "it was made binary";
}

}  // namespace
