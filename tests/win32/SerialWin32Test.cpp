// The Windows additions of the serial layer and the program's command line:
// which device a COM name opens, what a failure is called, what the options
// mean.

#include <gtest/gtest.h>

#include "platform/Serial.h"
#include "window/win32/CommandLine.h"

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
        {ERROR_FILE_NOT_FOUND, SerialErrorCode::NotFound, "does not exist"},
        {ERROR_PATH_NOT_FOUND, SerialErrorCode::NotFound, "--com1 COM7"},
        {ERROR_ACCESS_DENIED, SerialErrorCode::Busy, "held by another program"},
        {ERROR_SHARING_VIOLATION, SerialErrorCode::Busy, "close that program"},
        {ERROR_INVALID_HANDLE, SerialErrorCode::BadHandle, "not open"},
        {ERROR_DEVICE_REMOVED, SerialErrorCode::Disconnected, "unplugged"},
        {ERROR_GEN_FAILURE, SerialErrorCode::Disconnected, "went away"},
        {ERROR_OPERATION_ABORTED, SerialErrorCode::Disconnected, "went away"},
        {ERROR_NOT_ENOUGH_MEMORY, SerialErrorCode::Other, "failed"},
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

TEST(CommandLineTest, OptionsNameThePortsOrAskForHelp) {
    using Action = win32face::CommandLine::Action;
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::array<std::string, 4> devices;
    };
    const Case cases[] = {
        {{}, Action::Run, {}},
        {{"--com1", "COM7"}, Action::Run, {"COM7", "", "", ""}},
        {{"--com1=COM7", "--com4", "COM12"}, Action::Run, {"COM7", "", "", "COM12"}},
        {{"--com2", "\\\\.\\COM3"}, Action::Run, {"", "\\\\.\\COM3", "", ""}},
        {{"--help"}, Action::Help, {}},
        {{"-h"}, Action::Help, {}},
        {{"/?"}, Action::Help, {}},
        {{"--version"}, Action::Version, {}},
        {{"--com1"}, Action::Error, {}},
        {{"--com1="}, Action::Error, {}},
        {{"--com5", "COM5"}, Action::Error, {}},
        {{"--simulate"}, Action::Error, {}},
        {{"COM7"}, Action::Error, {}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const win32face::CommandLine line = win32face::ParseCommandLine(c.args);
        EXPECT_EQ(line.action, c.action);
        if (c.action == Action::Run) {
            EXPECT_EQ(line.comDevices, c.devices);
        }
        if (c.action == Action::Error) {
            EXPECT_FALSE(line.error.empty());
        }
    }
    EXPECT_NE(win32face::ParseCommandLine({"--simulate"}).error.find("Linux"), std::string::npos);
    EXPECT_NE(win32face::HelpText().find("--com1 COM7"), std::string::npos);
}

}  // namespace
