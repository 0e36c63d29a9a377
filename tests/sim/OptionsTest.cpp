/*
 * Checks how the simulator's command line is turned into Options, and how ResponderConfigOf
 * carries those on into the responder's configuration. Good command lines are parsed and then
 * compared at one or both of these stages, so a setting that parses but gets lost on the way to
 * the responder shows as well. Bad ones are judged by the outcome, the error text and the exit
 * status.
 */
#include <gtest/gtest.h>

#include "platform/ExitStatus.h"
#include "sim/Options.h"

namespace {

using sim::Options;
using sim::ParseOptions;
using sim::ParseOutcome;

ParseOutcome Parse(std::vector<std::string> args, Options& o, std::string& error) { return ParseOptions(args, o, error); }

TEST(Options, Defaults) {
    Options o;
    std::string error;
    ASSERT_EQ(Parse({}, o, error), ParseOutcome::Run);
    const sim::ResponderConfig c = sim::ResponderConfigOf(o);
    EXPECT_TRUE(c.echo);
    // Zero stands apart from the speeds a user can give, since --baud 0 is refused below.
    EXPECT_EQ(c.requiredBaud, 0u);
    EXPECT_EQ(c.dialResult, sim::DialResult::Ok);
    EXPECT_TRUE(c.refusedDlcis.none());
    // A negative delay means that no hang-up was asked for; the test accepts whatever negative
    // value is used.
    EXPECT_LT(o.hangupAfter, 0);
    EXPECT_TRUE(o.device.empty());
}

// Mixes the two spellings, "--name value" and "--name=value", and repeats --refuse-dlci and
// --stream to show that their values add up instead of replacing one another.
TEST(Options, AllOfThem) {
    Options o;
    std::string error;
    // Nothing below is worth checking if this fails, hence ASSERT. The lone "-" after --capture
    // has to be taken as its value, not as an option.
    ASSERT_EQ(Parse({"--device",
                     "/dev/ttyUSB0",
                     "--link=/tmp/modem",
                     "--baud",
                     "115200",
                     "--no-echo",
                     "--dial-result",
                     "NO CARRIER",
                     "--refuse-dlci",
                     "2",
                     "--refuse-dlci=0",
                     "--silent",
                     "--no-close-reply",
                     "--noise",
                     "12.5",
                     "--bad-fcs-every",
                     "3",
                     "--hangup-after",
                     "1.5",
                     "--msc-after-open",
                     "--stream",
                     "1:9600",
                     "--stream=2:0",
                     "--log",
                     "/tmp/x.log",
                     "--capture",
                     "-",
                     "--trace=/tmp/x.trace"},
                    o, error),
              ParseOutcome::Run)
        << error;
    EXPECT_EQ(o.device, "/dev/ttyUSB0");
    EXPECT_EQ(o.link, "/tmp/modem");
    EXPECT_EQ(o.logFile, "/tmp/x.log");
    EXPECT_EQ(o.capture, "-");
    EXPECT_EQ(o.trace, "/tmp/x.trace");
    EXPECT_DOUBLE_EQ(o.noiseRate, 12.5);
    EXPECT_DOUBLE_EQ(o.hangupAfter, 1.5);
    // Stops here on a wrong count, since the indexing below would read past the end of the vector.
    ASSERT_EQ(o.streams.size(), 2u);
    EXPECT_EQ(o.streams[0].dlci, 1);
    EXPECT_EQ(o.streams[0].octetsPerSecond, 9600u);
    EXPECT_EQ(o.streams[1].dlci, 2);
    EXPECT_EQ(o.streams[1].octetsPerSecond, 0u);
    const sim::ResponderConfig c = sim::ResponderConfigOf(o);
    EXPECT_FALSE(c.echo);
    EXPECT_EQ(c.requiredBaud, 115200u);
    EXPECT_EQ(c.dialResult, sim::DialResult::NoCarrier);
    // The count rules out extra bits that the two single tests would not notice.
    EXPECT_TRUE(c.refusedDlcis.test(0) && c.refusedDlcis.test(2) && c.refusedDlcis.count() == 2);
    EXPECT_TRUE(c.silent && c.noCloseReply && c.mscAfterOpen);
    EXPECT_EQ(c.badFcsEvery, 3u);
}

// Rows state the settings that must stay off too, so an option that switches on something extra
// fails. --msc-hold brings the MSC after open with it, as there would be no answer to wait for
// otherwise. --like-module combines several settings but keeps a message given before it: the last
// row ends with NO CARRIER, not RING.
TEST(Options, ModemBehaviours) {
    const struct {
        std::vector<std::string> args;
        bool shared, msc, hold, echo;
        std::string beforeUa, startup;
    } cases[] = {
        {{"--shared-flags"}, true, false, false, false, "", ""},
        {{"--msc-hold"}, false, true, true, false, "", ""},
        {{"--echo-frames"}, false, false, false, true, "", ""},
        {{"--message-before-ua", "RING", "--startup-message=+CPIN: READY"}, false, false, false, false, "RING", "+CPIN: READY"},
        {{"--like-module"}, true, true, true, false, "RING", "RDY"},
        {{"--message-before-ua=NO CARRIER", "--like-module"}, true, true, true, false, "NO CARRIER", "RDY"},
    };
    for (const auto& c : cases) {
        Options o;
        std::string error;
        ASSERT_EQ(Parse(c.args, o, error), ParseOutcome::Run) << error;
        const sim::ResponderConfig r = sim::ResponderConfigOf(o);
        EXPECT_EQ(r.sharedFlags, c.shared) << c.args[0];
        EXPECT_EQ(r.mscAfterOpen, c.msc) << c.args[0];
        EXPECT_EQ(r.holdUntilMscAnswered, c.hold) << c.args[0];
        EXPECT_EQ(r.echoFrames, c.echo) << c.args[0];
        EXPECT_EQ(r.messageBeforeUa, c.beforeUa) << c.args[0];
        EXPECT_EQ(r.startupMessage, c.startup) << c.args[0];
    }
}

TEST(Options, Help) {
    Options o;
    std::string error;
    EXPECT_EQ(Parse({"--help"}, o, error), ParseOutcome::Help);
    EXPECT_EQ(Parse({"-h"}, o, error), ParseOutcome::Help);
    // Looks for plain substrings, so the wording and layout of the usage text may change freely. A
    // new option is covered only once its name is added here.
    for (const char* name : {"--device",
                             "--link",
                             "--baud",
                             "--dial-result",
                             "--refuse-dlci",
                             "--silent",
                             "--no-close-reply",
                             "--noise",
                             "--bad-fcs-every",
                             "--hangup-after",
                             "--msc-after-open",
                             "--stream",
                             "--log",
                             "--capture",
                             "--trace",
                             "--msc-hold",
                             "--shared-flags",
                             "--message-before-ua",
                             "--startup-message",
                             "--echo-frames",
                             "--like-module"})
        EXPECT_NE(sim::UsageText().find(name), std::string::npos) << name;
}

TEST(Options, OneSoundTableWhoseNamesMayBeShortened) {
    Options o;
    bool help = false;
    // ADD_FAILURE does not stop the test, so one run reports the whole list of mistakes.
    for (const std::string& mistake : platform::TableMistakes(sim::OptionTable(o, help))) ADD_FAILURE() << mistake;
    // getopt_long, which read this command line first, took a beginning of
    // a name that no other name shares; scripts may rely on it.
    std::string error;
    // The "e" of --no-e is what parts --no-echo from --no-close-reply, and the "h" of --msc-h
    // parts --msc-hold from --msc-after-open.
    ASSERT_EQ(Parse({"--dev", "/dev/ttyUSB1", "--no-e", "--msc-h"}, o, error), ParseOutcome::Run) << error;
    EXPECT_EQ(o.device, "/dev/ttyUSB1");
    const sim::ResponderConfig c = sim::ResponderConfigOf(o);
    EXPECT_FALSE(c.echo);
    EXPECT_TRUE(c.holdUntilMscAnswered && c.mscAfterOpen);
    // A beginning that several options share is refused with the same message as an unknown name,
    // and the status comes back through the optional last argument.
    Options again;
    int status = 0;
    EXPECT_EQ(ParseOptions({"--s"}, again, error, &status), ParseOutcome::Error);  // --silent, --stream, ...
    EXPECT_EQ(error, "cmux-modem-sim: unknown option '--s' (see --help)");
    EXPECT_EQ(status, platform::kExitUsage);
}

struct BadCase {
    std::vector<std::string> args;
    int status;  // a bad command line or a value that cannot be used, as cmux-demo tells them
};

// Two kinds of failure are told apart. kUsage is for an unknown option, a stray word or a missing
// value. kValue is for a value that is there but cannot be used, which includes an empty one, a
// second stream on the same channel and a value handed to a plain switch, as in --silent=yes.
TEST(BadOptions, AreRefusedWithAMessageAndTheStatusOfTheirKind) {
    constexpr int kUsage = platform::kExitUsage, kValue = platform::kExitBadValue;
    const BadCase cases[] = {
        {{"--bogus"}, kUsage},
        {{"extra"}, kUsage},
        {{"--baud"}, kUsage},
        {{"--capture"}, kUsage},
        {{"--message-before-ua"}, kUsage},
        {{"--baud", "fast"}, kValue},
        {{"--baud", "0"}, kValue},
        {{"--baud", "-9600"}, kValue},
        {{"--refuse-dlci", "64"}, kValue},
        {{"--refuse-dlci", "x"}, kValue},
        {{"--dial-result", "RING"}, kValue},
        {{"--noise", "-1"}, kValue},
        {{"--noise", "1e9"}, kValue},
        {{"--noise", "nan"}, kValue},
        {{"--bad-fcs-every", "0"}, kValue},
        {{"--hangup-after", "soon"}, kValue},
        {{"--stream", "0:100"}, kValue},
        {{"--stream", "1"}, kValue},
        {{"--stream", "1:"}, kValue},
        {{"--stream", "1:100", "--stream", "1:5"}, kValue},
        {{"--silent=yes"}, kValue},
        {{"--log", ""}, kValue},
        {{"--capture="}, kValue},
        {{"--trace", ""}, kValue},
        {{"--shared-flags=1"}, kValue},
        {{"--startup-message="}, kValue},
        {{"--like-module=yes"}, kValue},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Options o;
        std::string error;
        int status = 0;
        EXPECT_EQ(ParseOptions(c.args, o, error, &status), ParseOutcome::Error);
        // With position 0, rfind can match only at the very start, so this is a prefix test.
        EXPECT_EQ(error.rfind("cmux-modem-sim: ", 0), 0u) << error;
        EXPECT_EQ(status, c.status) << error;
        // A mistake in the command line itself says where to read more.
        if (c.status == kUsage) {
            EXPECT_NE(error.find("--help"), std::string::npos) << error;
        }
    }
}

}  // namespace
