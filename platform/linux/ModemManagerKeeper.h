// The desktop's modem manager as a keeper of ports: when the program opens a
// port of a device ModemManager manages or is probing, ModemManager is asked
// on its bus to inhibit the device (InhibitDevice by the device's UID, as its
// own command-line tool does), which makes it close every port of the device
// and leave them alone; the inhibition ends when the port is closed, when
// this object goes, or, however the program ends, when its bus connection
// does (ModemManager watches for that itself).
//
// Without a bus, without ModemManager on it, or for a port of a device it
// neither manages nor has open, Opened asks nothing more than whether
// ModemManager is there.
#pragma once

#include <QDBusConnection>
#include <functional>
#include <map>
#include <string>

#include "platform/PortKeeper.h"

namespace platform {

struct ModemManagerSettings {
    // How long ModemManager may take to give the device up, its probing of
    // a newly seen device included.
    int letGoMs = 10000;
    // How long one call may wait for its answer: on a desktop the user may
    // be asked for a password before ModemManager answers.
    int callMs = 25000;
};

class ModemManagerKeeper final : public IPortKeeper {
public:
    // What ModemManager was asked and answered, one sentence each (the
    // program puts them on standard error and in the trace).
    using Report = std::function<void(const std::string&)>;
    // bus gives the connection when it is first needed: the system bus in
    // the program, a test's own bus in tests.
    ModemManagerKeeper(std::function<QDBusConnection()> bus, Report report, ModemManagerSettings settings = {});
    // Ends every inhibition still held.
    ~ModemManagerKeeper() override;
    ModemManagerKeeper(const ModemManagerKeeper&) = delete;
    ModemManagerKeeper& operator=(const ModemManagerKeeper&) = delete;

    void Opened(const std::string& device) override;
    void Closed(const std::string& device) override;
    std::string Refusal(const std::string& device) const override;

private:
    QDBusConnection& Bus();
    void Uninhibit(const std::string& device, const std::string& uid);

    std::function<QDBusConnection()> makeBus_;
    QDBusConnection bus_;
    bool connected_ = false;
    Report report_;
    ModemManagerSettings settings_;
    std::map<std::string, std::string> inhibited_;  // device opened -> the UID inhibited for it
    std::map<std::string, std::string> refusals_;   // device opened -> why it was not let go
};

// The UID ModemManager knows a port's device by: udev's ID_MM_PHYSDEV_UID
// when a rule set one, otherwise the physical device's sysfs path (for a USB
// port the USB device the interface belongs to); the device itself when it
// has none (a pseudo-terminal).
std::string ModemManagerUid(const std::string& device);

}  // namespace platform
