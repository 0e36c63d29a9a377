/*
 * Gets ModemManager to release a serial port over D-Bus and hands the device back afterwards.
 * Opened works out the device's UID, sends the inhibit request, repeats it while the daemon is
 * still probing, and then watches the daemon's open descriptors until the port is free. A granted
 * request is remembered in inhibited_, which Closed and the destructor use to undo it; a failure
 * leaves a text in refusals_ for Refusal. Both maps are keyed by the device string as the caller
 * passed it, so Opened, Closed and Refusal must be given the same spelling. Bus calls and pauses
 * block the calling thread.
 */
#include "platform/linux/ModemManagerKeeper.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QVariantMap>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/Messages.h"
#include "platform/Ui.h"

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ModemManager1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/ModemManager1");
const QString kManager = QStringLiteral("org.freedesktop.ModemManager1");
const QString kModem = QStringLiteral("org.freedesktop.ModemManager1.Modem");
// ModemManager refuses to inhibit a device it is still probing: it has no
// modem on the bus for it yet. Asked again once the probing is over, it
// inhibits the modem the probing found.
const QString kWrongState = QStringLiteral("org.freedesktop.ModemManager1.Error.Core.WrongState");
const QString kNotFound = QStringLiteral("org.freedesktop.ModemManager1.Error.Core.NotFound");
// The pause between two rounds of either loop in Opened. Both loops share one deadline, so with
// the default letGoMs of 10000 they pause at most about 200 times together.
constexpr std::uint32_t kPollMs = 50;

// Follows links such as those in /dev/serial/by-id to the real node, because the port names
// compared later are kernel names. A path that cannot be resolved comes back unchanged, not empty.
std::string Resolved(const std::string& device) {
    char buffer[PATH_MAX];
    return ::realpath(device.c_str(), buffer) ? std::string(buffer) : device;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Cuts to tenths and does not round: 10000 gives "10.0" and 1250 gives "1.2".
std::string Seconds(int ms) { return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100); }

// The UID of the modem ModemManager has made of the device whose ports
// include port (a name such as "ttyUSB0") or whose UID is ours (a port of the
// device it does not use itself); empty when none has.
std::string UidOfModemWith(QDBusConnection& bus, const QString& port, const std::string& ours, int callMs) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath,
                                                       QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                       QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, callMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // The answer is nested maps: object path, then interface name, then properties. The variable
    // must be const, since that picks the reading overloads of QDBusArgument; the others write.
    const QDBusArgument objects = reply.arguments().at(0).value<QDBusArgument>();
    std::string uid;
    objects.beginMap();
    while (!objects.atEnd()) {
        QDBusObjectPath path;
        objects.beginMapEntry();
        objects >> path;
        objects.beginMap();
        while (!objects.atEnd()) {
            QString interface;
            QVariantMap properties;
            objects.beginMapEntry();
            objects >> interface >> properties;
            objects.endMapEntry();
            // This comes after endMapEntry, and a found UID does not break out of the loop, so
            // that every map begun is also ended and the read position stays in step.
            if (interface != kModem || !uid.empty()) continue;
            bool hasPort = false;
            const QDBusArgument ports = properties.value(QStringLiteral("Ports")).value<QDBusArgument>();
            ports.beginArray();
            while (!ports.atEnd()) {
                QString name;
                uint type = 0;
                ports.beginStructure();
                ports >> name >> type;
                ports.endStructure();
                hasPort = hasPort || name == port;
            }
            ports.endArray();
            const std::string device = properties.value(QStringLiteral("Device")).toString().toStdString();
            if (hasPort || device == ours) uid = device;
        }
        objects.endMap();
        objects.endMapEntry();
    }
    objects.endMap();
    return uid;
}

// One call serves both ways: true starts the inhibition, false ends it. An error comes back as an
// ordinary message, so callers must look at its type.
QDBusMessage Inhibit(QDBusConnection& bus, const std::string& uid, bool inhibit, int callMs) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("InhibitDevice"));
    call << QString::fromStdString(uid) << inhibit;
    // On a desktop the user may be asked for a password first.
    call.setInteractiveAuthorizationAllowed(true);
    return bus.call(call, QDBus::Block, callMs);
}

std::string Answer(const QDBusMessage& reply) {
    return reply.errorMessage().isEmpty() ? reply.errorName().toStdString() : reply.errorMessage().toStdString();
}

}  // namespace

std::string ModemManagerUid(const std::string& device) {
    const std::string node = Resolved(device);
    struct stat st {};
    // udev names its record of a character device after the device number: a port with number
    // 188:0 is described in /run/udev/data/c188:0. If that file is absent the loop reads nothing
    // and sysfs decides.
    if (::stat(node.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        std::ifstream data("/run/udev/data/c" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
        const std::string key = "E:ID_MM_PHYSDEV_UID=";
        for (std::string line; std::getline(data, line);)
            if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    }
    char buffer[PATH_MAX];
    if (!::realpath(("/sys/class/tty/" + BaseName(node) + "/device").c_str(), buffer)) return node;
    // For a USB adapter this may end in 1-2/1-2:1.0/ttyUSB0; the climb passes the interface
    // 1-2:1.0, which has no idVendor, and stops at 1-2.
    const std::string parent(buffer);
    // A USB port's parent is an interface; the device is the first one up
    // that has a vendor.
    for (std::string dir = parent; dir.size() > std::string("/sys/devices").size(); dir = dir.substr(0, dir.rfind('/')))
        if (IsFile(dir + "/idVendor") && IsFile(dir + "/busnum")) return dir;
    // No USB device up to /sys/devices, as with a built-in UART: the port's direct parent is the
    // UID.
    return parent;
}

// Nothing is asked of the bus here; bus_ is only a placeholder until Bus() replaces it.
ModemManagerKeeper::ModemManagerKeeper(std::function<QDBusConnection()> bus, Report report, ModemManagerSettings settings)
    : makeBus_(std::move(bus)), bus_(QString()), report_(std::move(report)), settings_(settings) {}

ModemManagerKeeper::~ModemManagerKeeper() {
    // A copy, because Uninhibit erases from inhibited_, which would invalidate both the iterator
    // and the strings passed to it.
    const auto held = inhibited_;
    for (const auto& [device, uid] : held) Uninhibit(device, uid);
}

// connected_ records that makeBus_ has run, not that it succeeded, so Opened still checks
// isConnected. The inhibition lasts as long as this connection, so it is kept and used for the
// release too.
QDBusConnection& ModemManagerKeeper::Bus() {
    if (!connected_) {
        bus_ = makeBus_();
        connected_ = true;
    }
    return bus_;
}

void ModemManagerKeeper::Opened(const std::string& device) {
    refusals_.erase(device);
    QDBusConnection& bus = Bus();
    if (!bus.isConnected() || !bus.interface()) return;
    QDBusConnectionInterface& daemon = *bus.interface();
    if (!daemon.isServiceRegistered(kService).value()) return;
    // A pid of 0 stands for unknown. The descriptor checks are then skipped: without a modem on
    // the bus the port counts as unmanaged, and after a grant there is no wait.
    const QDBusReply<uint> pidReply = daemon.servicePid(kService);
    const int pid = pidReply.isValid() ? static_cast<int>(pidReply.value()) : 0;
    const std::string node = Resolved(device);
    const QString port = QString::fromStdString(BaseName(node));
    const std::string ours = ModemManagerUid(node);
    std::string uid = UidOfModemWith(bus, port, ours, settings_.callMs);
    if (uid.empty() && !(pid > 0 && ProcessHolds(pid, node))) return;  // neither managed nor being probed
    if (uid.empty()) uid = ours;

    // The deadline covers both the asking and the closing: if the grant takes 4 s of 10, the ports
    // have 6 s left to close. It is checked between calls, so one slow call can run past it.
    const Clock::time_point deadline = Now() + std::chrono::milliseconds(settings_.letGoMs);
    QDBusMessage reply;
    bool probing = false;
    for (;;) {
        reply = Inhibit(bus, uid, true, settings_.callMs);
        if (reply.type() == QDBusMessage::ReplyMessage) break;
        // Only these two errors are worth asking again; any other one, a missing answer included,
        // ends the loop at once.
        probing = reply.errorName() == kWrongState || reply.errorName() == kNotFound;
        if (!probing || Now() >= deadline) break;
        // Once the daemon has dropped the node, probing is over. A modem that came of it may have
        // another UID than the one computed here, so the next request uses the modem's.
        if (!(pid > 0 && ProcessHolds(pid, node))) {
            // The probing ended without a modem: nothing holds the port.
            if (const std::string found = UidOfModemWith(bus, port, ours, settings_.callMs); found.empty())
                return;
            else
                uid = found;
        }
        Sleep(kPollMs);
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const std::string why =
            reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply")
                ? Tr("it did not answer within %1 s", {Seconds(settings_.callMs)})
            : probing ? Tr("it was still probing the device after %1 s (%2)", {Seconds(settings_.letGoMs), Answer(reply)})
                      : Answer(reply);
        refusals_[device] = Tr("ModemManager did not let go of it: %1.", {why});
        report_(Tr("asked ModemManager to let go of %1 (device %2); it did not: %3", {device, uid, why}));
        return;
    }
    // Entered before the wait, so that Closed gives the device back even if the port is still held
    // at the deadline and a refusal is recorded.
    inhibited_[device] = uid;
    // It answers once it has begun; the ports may close a moment later.
    while (pid > 0 && ProcessHolds(pid, node) && Now() < deadline) Sleep(kPollMs);
    if (pid > 0 && ProcessHolds(pid, node)) {
        refusals_[device] =
            Tr("ModemManager agreed to let go of it but still held it after %1 s.", {Seconds(settings_.letGoMs)});
        report_(Tr("asked ModemManager to let go of %1 (device %2); it agreed but had not closed the port after %3 s",
                   {device, uid, Seconds(settings_.letGoMs)}));
        return;
    }
    report_(Tr("asked ModemManager to let go of %1 (device %2); it did, until the port is released", {device, uid}));
}

void ModemManagerKeeper::Closed(const std::string& device) {
    refusals_.erase(device);
    const auto it = inhibited_.find(device);
    if (it == inhibited_.end()) return;
    // A copy, since Uninhibit erases the map entry this string lives in before it uses the UID.
    const std::string uid = it->second;
    Uninhibit(device, uid);
}

// The entry goes first, whatever the answer: a failed release is reported but not tried again.
void ModemManagerKeeper::Uninhibit(const std::string& device, const std::string& uid) {
    inhibited_.erase(device);
    const QDBusMessage reply = Inhibit(Bus(), uid, false, settings_.callMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        report_(Tr("gave %1 (device %2) back to ModemManager", {device, uid}));
    else
        report_(Tr("could not give %1 (device %2) back to ModemManager: %3", {device, uid, Answer(reply)}));
}

std::string ModemManagerKeeper::Refusal(const std::string& device) const {
    const auto it = refusals_.find(device);
    return it == refusals_.end() ? std::string() : it->second;
}

}  // namespace platform
