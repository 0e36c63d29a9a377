// The client of ModemManager against a fake of it on a session bus of the
// test's own (the test runs under dbus-run-session): the fake holds a
// pseudo-terminal open as ModemManager holds a modem's port, and the port is
// opened through the serial layer with the keeper installed, as the program
// opens it.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

#include "link/tap/ProgramTap.h"
#include "platform/PortKeeper.h"
#include "platform/Serial.h"
#include "platform/linux/ModemManagerKeeper.h"
#include "tests/support/Pty.h"
#include "window/qt/StartUp.h"

namespace {

constexpr int kGenerousMs = 20000;

// The fake on the bus, and what it was asked.
class FakeModemManager {
public:
    explicit FakeModemManager(const QStringList& args) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's interpreter, which has the GObject bindings (not one that
        // comes first on PATH).
        process_.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(CMUX_FAKE_MODEM_MANAGER)} + args);
        while (!out_.contains("ready\n") && process_.waitForReadyRead(kGenerousMs)) out_ += process_.readAll();
    }
    ~FakeModemManager() {
        process_.kill();
        process_.waitForFinished(kGenerousMs);
        // Gone from the bus before the next case starts its own.
        auto* daemon = QDBusConnection::sessionBus().interface();
        for (int i = 0; i < 1000 && daemon->isServiceRegistered(QStringLiteral("org.freedesktop.ModemManager1")); ++i)
            process_.waitForFinished(10);
    }
    bool Ready() const { return out_.contains("ready\n"); }
    int Pid() const { return static_cast<int>(process_.processId()); }
    std::vector<std::string> Calls() {
        process_.waitForReadyRead(0);
        out_ += process_.readAll();
        std::vector<std::string> calls;
        for (const QByteArray& line : out_.split('\n'))
            if (line.startsWith("inhibit ")) calls.push_back(line.toStdString());
        return calls;
    }

private:
    QProcess process_;
    QByteArray out_;
};

struct Case {
    const char* name;
    const char* behaviour;                 // none: no ModemManager on the bus
    bool listsThePort;                     // its modem has our port (else another device's)
    std::vector<std::string> inhibitions;  // "true"/"false" in the order asked ("UID" stands for the UID)
    bool letGo;                            // the fake no longer holds the port while it is open
    const char* note;                      // part of what is reported; empty: nothing reported
    const char* refusal;                   // part of the refusal the box shows; empty: none
    bool ourDevice = false;                // the modem is of our port's device though it lists another port
    bool everyCall = true;                 // inhibitions are every call made (else: how many depends on the time taken)
};

std::vector<std::string> Expected(const std::vector<std::string>& calls, const std::string& uid) {
    std::vector<std::string> out;
    for (const std::string& c : calls) out.push_back("inhibit " + uid + " " + c);
    return out;
}

TEST(ModemManagerKeeperTest, LetsGoAndGivesBackOrSaysWhyNot) {
    const Case cases[] = {
        {"a managed modem", "accept", true, {"true", "false"}, true, "it did, until the port is released", ""},
        {"a device still probed", "probing:2", false, {"true", "true", "true", "false"}, true, "it did", ""},
        {"a device probed for longer than the bound",
         "probing:1000000",
         false,
         {"true"},
         false,
         "it was still probing the device after 0.4 s",
         "still probing",
         false,
         false},
        {"refused", "refuse", true, {"true"}, false, "not authorized", "did not let go of it: PolicyKit"},
        {"no answer", "silent", true, {"true"}, false, "it did not answer within 0.3 s", "it did not answer within 0.3 s"},
        {"agreed but kept the port",
         "keep",
         true,
         {"true", "false"},
         false,
         "had not closed the port after 0.4 s",
         "still held it after 0.4 s"},
        {"another device's modem", "accept", false, {}, true, "", ""},
        {"a port of the managed device it does not use", "accept", false, {"true", "false"}, true, "it did", "", true},
        {"no ModemManager", "none", false, {}, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Pty ours, other;
        const std::string behaviour = c.behaviour;
        const bool probing = behaviour.starts_with("probing");
        // A modem of another device holds that device's port, not ours.
        const bool holdsOurs = c.listsThePort || probing;
        // A pseudo-terminal has no physical device: it is its own UID.
        const std::string uid = probing || c.ourDevice ? ours.SlavePath() : "/sys/devices/fake/usb1/1-1";
        std::unique_ptr<FakeModemManager> fake;
        if (behaviour != "none") {
            QStringList args{
                QStringLiteral("--port"),      QString::fromStdString(holdsOurs ? ours.SlavePath() : other.SlavePath()),
                QStringLiteral("--uid"),       QString::fromStdString(uid),
                QStringLiteral("--behaviour"), QString::fromStdString(behaviour)};
            if (!c.listsThePort && !probing) args << QStringLiteral("--modem-port") << QStringLiteral("ttyOTHER0");
            fake = std::make_unique<FakeModemManager>(args);
            ASSERT_TRUE(fake->Ready());
        }
        std::vector<std::string> notes;
        platform::ModemManagerKeeper keeper([] { return QDBusConnection::sessionBus(); },
                                            [&](const std::string& n) { notes.push_back(n); },
                                            platform::ModemManagerSettings{400, 300});
        platform::SetPortKeeper(&keeper);

        HANDLE h =
            CreateFileA(ours.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        if (fake && holdsOurs) {
            EXPECT_EQ(platform::ProcessHolds(fake->Pid(), ours.SlavePath()), !c.letGo);
        }
        const std::string all = notes.empty() ? std::string() : notes.front();
        if (*c.note)
            EXPECT_NE(all.find(c.note), std::string::npos) << all;
        else
            EXPECT_TRUE(notes.empty()) << all;
        const std::string refusal = keeper.Refusal(ours.SlavePath());
        const std::string box = platform::HolderNote(ours.SlavePath());
        if (*c.refusal) {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
            // The box names the holder and says why it stayed.
            EXPECT_NE(box.find("ModemManager (process " + std::to_string(fake->Pid()) + ")"), std::string::npos) << box;
            EXPECT_NE(box.find(refusal), std::string::npos) << box;
        } else {
            EXPECT_EQ(refusal, "");
            if (c.letGo) {
                EXPECT_EQ(box, "");
            }
        }

        EXPECT_TRUE(CloseHandle(h));
        if (fake) {
            // Given back: held again as soon as the call has been answered.
            if (holdsOurs) {
                EXPECT_TRUE(platform::ProcessHolds(fake->Pid(), ours.SlavePath()));
            }
            const std::vector<std::string> calls = fake->Calls();
            if (c.everyCall) {
                EXPECT_EQ(calls, Expected(c.inhibitions, uid));
            } else {
                ASSERT_FALSE(calls.empty());
                EXPECT_EQ(calls.front(), Expected(c.inhibitions, uid).front());
                EXPECT_EQ(calls.back(), calls.front());  // never given back: it was never let go
            }
        }
        platform::SetPortKeeper(nullptr);
    }
}

// The program ends with the port still open: the keeper's end gives the
// device back.
TEST(ModemManagerKeeperTest, GivesBackWhatIsStillHeldWhenItGoes) {
    testkit::Pty pty;
    const std::string uid = "/sys/devices/fake/usb1/1-1";
    FakeModemManager fake({QStringLiteral("--port"), QString::fromStdString(pty.SlavePath()), QStringLiteral("--uid"),
                           QString::fromStdString(uid), QStringLiteral("--behaviour"), QStringLiteral("accept")});
    ASSERT_TRUE(fake.Ready());
    {
        platform::ModemManagerKeeper keeper([] { return QDBusConnection::sessionBus(); }, [](const std::string&) {});
        keeper.Opened(pty.SlavePath());
        EXPECT_FALSE(platform::ProcessHolds(fake.Pid(), pty.SlavePath()));
    }
    EXPECT_TRUE(platform::ProcessHolds(fake.Pid(), pty.SlavePath()));
    EXPECT_EQ(fake.Calls(), Expected({"true", "false"}, uid));
}

// The program's wiring: what ModemManager is asked and answers goes to
// standard error and into the trace; --leave-modem-manager installs nothing.
TEST(ModemManagerKeeperTest, TheProgramTellsOnStandardErrorAndInTheTrace) {
    {
        qtface::ModemManagerAtStart left(false, nullptr, "cmux-demo");
        EXPECT_EQ(platform::PortKeeper(), nullptr);
    }
    // The program asks on the system bus: here that is the test's own bus
    // (see main).
    testkit::Pty pty;
    const std::string uid = "/sys/devices/fake/usb1/1-1";
    FakeModemManager fake({QStringLiteral("--port"), QString::fromStdString(pty.SlavePath()), QStringLiteral("--uid"),
                           QString::fromStdString(uid), QStringLiteral("--behaviour"), QStringLiteral("accept")});
    ASSERT_TRUE(fake.Ready());
    char dir[] = "/tmp/cmux-mm-trace-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string trace = std::string(dir) + "/trace";
    tap::TapOptions options;
    options.trace = trace;
    testing::internal::CaptureStderr();
    {
        tap::ProgramTap tap(options, "cmux-demo");
        qtface::ModemManagerAtStart mm(true, tap.Recorder(), "cmux-demo");
        HANDLE h =
            CreateFileA(pty.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(CloseHandle(h));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    std::ifstream in(trace);
    const std::string traced((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string asked = "asked ModemManager to let go of " + pty.SlavePath() + " (device " + uid + "); it did";
    const std::string back = "gave " + pty.SlavePath() + " (device " + uid + ") back to ModemManager";
    EXPECT_NE(err.find("cmux-demo: " + asked), std::string::npos) << err;
    EXPECT_NE(err.find("cmux-demo: " + back), std::string::npos) << err;
    EXPECT_NE(traced.find(asked), std::string::npos) << traced;
    EXPECT_NE(traced.find(back), std::string::npos) << traced;
    EXPECT_EQ(fake.Calls(), Expected({"true", "false"}, uid));
    std::remove(trace.c_str());
    ::rmdir(dir);
}

// No bus to ask at all (a machine without a system bus): the port opens as
// it would without the keeper, and nothing is reported.
TEST(ModemManagerKeeperTest, WithoutABusNothingHappens) {
    testkit::Pty pty;
    std::vector<std::string> notes;
    platform::ModemManagerKeeper keeper(
        [] { return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")); },
        [&](const std::string& n) { notes.push_back(n); });
    platform::SetPortKeeper(&keeper);
    HANDLE h = CreateFileA(pty.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    platform::SetPortKeeper(nullptr);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(keeper.Refusal(pty.SlavePath()), "");
}

}  // namespace

int main(int argc, char** argv) {
    // The system bus is the test's own too; the bus library reads both
    // addresses once, when the first connection is made.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
