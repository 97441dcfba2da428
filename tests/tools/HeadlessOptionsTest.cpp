/*
 * Checks how the headless runner's command line is parsed and how the state of the microphone and
 * the cable is worded. The parser returns its options and reports trouble through a string passed
 * by reference. The rejection test therefore reads only that string, while the acceptance test
 * requires it to be empty before looking at a value.
 */
#include "tools/headless/HeadlessOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using tvx::tools::parseHeadlessOptions;

// reasonPart is searched for as a substring, so the rest of a message may be reworded without
// touching the cases.
struct Rejected
{
    std::vector<std::string> args;
    const char* reasonPart; // the reason must name what is wrong
};

TEST (HeadlessOptions, RejectsWhatTheRunnerCannotDoWithTheReason)
{
    // The values fail in different ways: out of range, not a number, trailing text (256x), nothing
    // after the equals sign, or no equals sign. Quotes around nothing count as an empty name. The
    // repeated rate is refused although 48000 and 44100 both lie between the accepted 8000 and
    // 192000.
    const Rejected cases[] = {
        { { "--rate=1" }, "--rate" },
        { { "--rate=1e9" }, "--rate" },
        { { "--rate=0" }, "--rate" },
        { { "--rate=-48000" }, "--rate" },
        { { "--rate=fast" }, "--rate" },
        { { "--rate=48000.5" }, "--rate" },
        { { "--rate=nan" }, "--rate" },
        { { "--rate=" }, "--rate" },
        { { "--rate" }, "--rate needs a value" },
        { { "--buffer=1" }, "--buffer" },
        { { "--buffer=100000" }, "--buffer" },
        { { "--buffer=0" }, "--buffer" },
        { { "--buffer=-256" }, "--buffer" },
        { { "--buffer=256x" }, "--buffer" },
        { { "--seconds=text" }, "--seconds" },
        { { "--seconds=0" }, "--seconds" },
        { { "--seconds=-5" }, "--seconds" },
        { { "--seconds=inf" }, "--seconds" },
        { { "--input=" }, "--input" },
        { { "--cable=\"\"" }, "--cable" },
        { { "--rte=48000" }, "unknown option --rte" },
        { { "--lsit" }, "unknown option --lsit" },
        { { "-x" }, "unexpected argument" },
        { { "Headset" }, "unexpected argument" },
        { { "--rate=48000", "--rate=44100" }, "twice" },
    };
    for (const auto& c : cases)
    {
        std::string error;
        parseHeadlessOptions (c.args, error);
        EXPECT_NE (error.find (c.reasonPart), std::string::npos) << c.args.back() << " gave: \"" << error << "\"";
        EXPECT_EQ (error.find ('\n'), std::string::npos) << "the reason is one line";
    }
}

TEST (HeadlessOptions, AcceptsTheRangeEdgesAndNames)
{
    std::string error;
    // Quotes that reach the parser are stripped from the cable name, while the space inside it
    // stays.
    auto o = parseHeadlessOptions ({ "--rate=8000", "--buffer=16", "--seconds=0.5", "--input=USB Mic", "--cable=\"CABLE Input\"",
                                     "--monitor=Headphones", "--preset=podcast-pro", "--list" },
                                   error);
    ASSERT_EQ (error, "");
    EXPECT_EQ (o.sampleRate, 8000.0);
    EXPECT_EQ (o.bufferSize, 16);
    EXPECT_EQ (o.seconds, 0.5);
    EXPECT_EQ (o.input, "USB Mic");
    EXPECT_EQ (o.cable, "CABLE Input");
    EXPECT_EQ (o.monitor, "Headphones");
    EXPECT_EQ (o.preset, "podcast-pro");
    EXPECT_TRUE (o.list);

    o = parseHeadlessOptions ({ "--rate=192000", "--buffer=4096" }, error);
    ASSERT_EQ (error, "");
    EXPECT_EQ (o.sampleRate, 192000.0);
    EXPECT_EQ (o.bufferSize, 4096);

    o = parseHeadlessOptions ({}, error);
    ASSERT_EQ (error, "");
    // An option that was not given must read as false here.
    EXPECT_FALSE (o.sampleRate || o.bufferSize || o.seconds || o.list || o.help);
}

TEST (HeadlessOptions, StatusNamesEachMicrophoneStateOneWay)
{
    using tvx::tools::describeMicrophone;
    // A lost microphone reads the same whether the engine has closed it yet or not.
    EXPECT_EQ (describeMicrophone (true, true, "USB Mic", "USB Mic"), "USB Mic (lost)");
    EXPECT_EQ (describeMicrophone (false, true, "USB Mic", "USB Mic"), "USB Mic (lost)");
    // With the third argument empty, the name comes from the fourth.
    EXPECT_EQ (describeMicrophone (false, true, "", "USB Mic"), "USB Mic (lost)");
    EXPECT_EQ (describeMicrophone (true, false, "USB Mic", "USB Mic"), "USB Mic");
    EXPECT_EQ (describeMicrophone (false, false, "USB Mic", "USB Mic"), "-");
    EXPECT_EQ (describeMicrophone (false, false, "", ""), "-");

    using tvx::tools::describeCable;
    EXPECT_EQ (describeCable (true, "CABLE Input"), "CABLE Input");
    // A cable that is not open keeps its name, where a microphone in that state shows a dash.
    EXPECT_EQ (describeCable (false, "CABLE Input"), "CABLE Input (closed)");
    EXPECT_EQ (describeCable (false, ""), "-");
}
} // namespace
