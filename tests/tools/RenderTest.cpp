/*
 * Tests the streaming renderer, the WAV reader and writer, and parameter overrides on real files
 * in a temporary folder. Input files are put together byte by byte, opened with the reader and
 * rendered block by block; the joined blocks are compared with a render of the whole signal at
 * once. Writer output is read back through the same reader. The calls under test return an empty
 * string on success and a message on failure, which is why so many checks compare with "".
 */
#include "engine/core/BuiltinPresets.h"
#include "engine/core/ParamKeys.h"
#include "engine/core/VoiceChain.h"
#include "tools/render/StreamRender.h"
#include "tools/render/WavStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using tvx::tools::WavReader;
using tvx::tools::WavWriter;

// Each test declares its folder first: locals are destroyed in reverse order, so readers and
// writers are gone before the folder is deleted.
struct TempDir
{
    std::string path;
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable string and
        // afterwards holds the real path.
        std::string pattern = (std::getenv ("TMPDIR") != nullptr ? std::string (std::getenv ("TMPDIR")) : std::string ("/tmp")) + "/tvx-render-XXXXXX";
        path = ::mkdtemp (pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir() { std::system (("rm -rf '" + path + "'").c_str()); }
    std::string file (const std::string& name) const { return path + "/" + name; }
    int entries() const
    {
        int n = 0;
        std::ostringstream cmd;
        // ls -A also lists names that begin with a dot, so a hidden temporary file left behind
        // would be counted too.
        if (auto* p = ::popen (("ls -A '" + path + "' | wc -l").c_str(), "r"))
        {
            if (std::fscanf (p, "%d", &n) != 1)
                n = -1;
            ::pclose (p);
        }
        return n;
    }
};

// Appends the low `bytes` bytes of v, lowest first, as WAV requires: 44100 (0xAC44) in 4 bytes
// becomes 44 AC 00 00. `bytes` must not exceed 4, since a shift by 32 is undefined.
void put (std::string& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((char) (v >> (8 * i)));
}

/** A WAV file by hand: the format chunk as given, `data` as raw bytes, the data chunk's declared
    size possibly larger than what follows (a cut-off file). */
std::string wavBytes (int format, int channels, std::uint32_t rate, int bits, const std::string& data, std::uint32_t declaredData)
{
    std::string out = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36. It counts the bytes really present, even when declaredData says
    // more.
    put (out, (std::uint32_t) (36 + data.size()), 4);
    out += "WAVEfmt ";
    put (out, 16, 4);
    put (out, (std::uint32_t) format, 2);
    put (out, (std::uint32_t) channels, 2);
    put (out, rate, 4);
    // Bytes per second, then bytes per frame: 16-bit stereo at 44100 Hz gives 176400 and 4.
    put (out, rate * (std::uint32_t) (channels * bits / 8), 4);
    put (out, (std::uint32_t) (channels * bits / 8), 2);
    put (out, (std::uint32_t) bits, 2);
    out += "data";
    put (out, declaredData, 4);
    return out + data;
}

void writeFile (const std::string& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

/** Speech-like test signal: two partials with a syllable envelope over a little noise. */
std::vector<float> voice (std::size_t n, double rate)
{
    std::vector<float> x (n);
    // The fixed seed makes every call with the same arguments return the same signal.
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        // Relies on unsigned arithmetic wrapping at 32 bits. The upper 24 bits then give noise
        // from -0.005 to just under 0.005, so the whole signal stays within about 0.41 and cannot
        // clip as 16-bit.
        seed = seed * 1664525u + 1013904223u;
        const double noise = ((double) (seed >> 8) / 16777216.0 - 0.5) * 0.01;
        const double env = 0.5 + 0.5 * std::sin (2.0 * M_PI * 3.0 * t);
        x[i] = (float) (env * (0.3 * std::sin (2.0 * M_PI * 180.0 * t) + 0.1 * std::sin (2.0 * M_PI * 1250.0 * t)) + noise);
    }
    return x;
}

// Collects the streamed blocks into one vector. Callers may pass a reader that was already
// rendered; the tests expect each render to start again at the first frame.
std::vector<float> renderThroughStream (WavReader& reader, const tvx::ChainParams& params, const std::vector<float>* profile)
{
    std::vector<float> out;
    const auto error = tvx::tools::renderStream (reader, params, profile, [&] (const float* s, std::size_t n)
                                                 {
                                                     out.insert (out.end(), s, s + n);
                                                     return std::string(); });
    EXPECT_EQ (error, "");
    return out;
}

TEST (Render, BlockwiseRenderEqualsTheWholeFileRenderBitForBit)
{
    TempDir dir;
    // A stereo 16-bit file of a length that is no multiple of the block size, rendered with the
    // neural suppressor (the first preset), with the classic one and with a learned profile.
    const double rate = 44100.0;
    const auto left = voice (60017, rate);
    std::string data;
    std::vector<float> mono (left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        // The right channel is an inverted, quieter copy, so taking one channel instead of the mix
        // would show. A sample of 0.4 becomes 13107 and -6400, and the mix is about 0.102.
        const auto l = (std::int16_t) std::lround (left[i] * 32767.0);
        const auto r = (std::int16_t) std::lround (left[i] * -16000.0);
        put (data, (std::uint16_t) l, 2);
        put (data, (std::uint16_t) r, 2);
        // The comparison is bit for bit, so this mix has to produce exactly the floats the reader
        // produces: scale by 32768 and average in double, then round to float once.
        mono[i] = (float) (((double) l / 32768.0 + (double) r / 32768.0) / 2);
    }
    writeFile (dir.file ("in.wav"), wavBytes (1, 2, 44100, 16, data, (std::uint32_t) data.size()));

    WavReader reader;
    ASSERT_EQ (reader.open (dir.file ("in.wav")), "");
    EXPECT_EQ (reader.frames(), left.size());
    EXPECT_EQ (reader.channels(), 2);

    auto classic = tvx::builtinPresets().front().params;
    ASSERT_EQ (tvx::tools::applyOverrides ({ "noise.engine=0" }, classic), "");
    ASSERT_EQ (classic.noise.engine, 0);
    std::vector<float> profile (257, 1.0e-5f);

    struct Case
    {
        const char* name;
        tvx::ChainParams params;
        const std::vector<float>* profile;
    } cases[] = { { "first preset", tvx::builtinPresets().front().params, nullptr },
                  { "classic filter", classic, nullptr },
                  { "learned profile", classic, &profile } };
    for (const auto& c : cases)
    {
        const auto expected = tvx::renderOffline (c.params, mono, rate, c.profile);
        const auto streamed = renderThroughStream (reader, c.params, c.profile);
        // The loop below indexes both vectors by the expected length, so a size mismatch must end
        // the test here.
        ASSERT_EQ (streamed.size(), expected.size()) << c.name;
        std::size_t differing = 0;
        // memcmp compares bit patterns, so even 0.0 against -0.0 counts as a difference. Counting
        // them gives one failure line per case instead of thousands.
        for (std::size_t i = 0; i < expected.size(); ++i)
            differing += std::memcmp (&streamed[i], &expected[i], sizeof (float)) != 0 ? 1 : 0;
        EXPECT_EQ (differing, 0u) << c.name;
    }
}

TEST (Render, RefusesFilesItCannotRenderWithOneLineNamingTheFile)
{
    TempDir dir;
    const std::string twoFrames (4, '\0');
    // "data missing" announces 96000 bytes and has none, while "data empty" announces zero; each
    // needs its own reason. Cutting at 36 bytes keeps the RIFF header (12) and the format chunk
    // (24) and ends just before the data tag.
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* reasonPart;
    } cases[] = {
        { "1hz", wavBytes (1, 1, 1, 16, twoFrames, 4), "sample rate 1 Hz" },
        { "10mhz", wavBytes (1, 1, 10000000, 16, twoFrames, 4), "sample rate 10000000 Hz" },
        { "data missing", wavBytes (1, 1, 48000, 16, "", 96000), "ends before the first" },
        { "data empty", wavBytes (1, 1, 48000, 16, "", 0), "data chunk is empty" },
        { "no data chunk", wavBytes (1, 1, 48000, 16, "", 0).substr (0, 36), "no data chunk" },
        { "not riff", std::string ("RIFX") + std::string (40, '\0'), "not a RIFF/WAVE" },
        { "short", "RIFF", "not a RIFF/WAVE" },
        { "no channels", wavBytes (1, 0, 48000, 16, twoFrames, 4), "channel count 0" },
        { "12-bit", wavBytes (1, 1, 48000, 12, twoFrames, 4), "unsupported sample format" },
    };
    for (const auto& c : cases)
    {
        const auto path = dir.file (std::string (c.name) + ".wav");
        writeFile (path, c.bytes);
        WavReader reader;
        const auto error = reader.open (path);
        EXPECT_NE (error.find (c.reasonPart), std::string::npos) << c.name << ": " << error;
        // rfind with position 0 can match only at the start, so the message must begin with the
        // path.
        EXPECT_EQ (error.rfind (path, 0), 0u) << c.name << ": " << error;
        EXPECT_EQ (error.find ('\n'), std::string::npos);
    }

    WavReader reader;
    EXPECT_NE (reader.open (dir.path).find ("is a folder"), std::string::npos);
    EXPECT_NE (reader.open (dir.file ("absent.wav")).find ("cannot open"), std::string::npos);
}

TEST (Render, CutOffFileRendersWhatIsThere)
{
    TempDir dir;
    std::string data;
    for (int i = 0; i < 1000; ++i)
        put (data, (std::uint32_t) (i * 20), 2);
    // Announces 96000 bytes (48000 frames) but holds 2000 (1000 frames). The reader reports both
    // figures, and the render follows the shorter one.
    writeFile (dir.file ("cut.wav"), wavBytes (1, 1, 48000, 16, data, 48000 * 2));
    WavReader reader;
    ASSERT_EQ (reader.open (dir.file ("cut.wav")), "");
    EXPECT_EQ (reader.frames(), 1000u);
    EXPECT_EQ (reader.declaredFrames(), 48000u);
    EXPECT_EQ (renderThroughStream (reader, tvx::ChainParams::defaults(), nullptr).size(), 1000u);
}

TEST (Render, OutputReplacesTheTargetOnlyWhenComplete)
{
    TempDir dir;
    const auto target = dir.file ("out.wav");
    writeFile (target, "the old result");
    const auto samples = voice (1001, 48000.0);

    {
        // Leaving this scope without finish() must discard the temporary file and keep the old
        // target.
        WavWriter abandoned;
        ASSERT_EQ (abandoned.create (target, 48000.0, false), "");
        ASSERT_EQ (abandoned.write (samples.data(), samples.size()), "");
        EXPECT_EQ (dir.entries(), 2); // the target and its temporary sibling
    }
    EXPECT_EQ (readFile (target), "the old result");
    EXPECT_EQ (dir.entries(), 1);

    // The first pass replaces the old text, the second the WAV file written by the first.
    for (bool pcm24 : { false, true })
    {
        WavWriter writer;
        ASSERT_EQ (writer.create (target, 48000.0, pcm24), "");
        // Two writes of 600 and 401 samples must join without a gap.
        ASSERT_EQ (writer.write (samples.data(), 600), "");
        ASSERT_EQ (writer.write (samples.data() + 600, samples.size() - 600), "");
        ASSERT_EQ (writer.finish(), "");
        EXPECT_EQ (dir.entries(), 1);

        WavReader back;
        ASSERT_EQ (back.open (target), "") << pcm24;
        EXPECT_EQ (back.sampleRate(), 48000.0);
        ASSERT_EQ (back.frames(), samples.size());
        std::vector<float> read (samples.size());
        ASSERT_EQ (back.read (read.data(), read.size()), samples.size());
        // Float samples must come back exactly; 24-bit ones may be off by one step, 1/8388608.
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_NEAR (read[i], samples[i], pcm24 ? 1.0 / 8388608.0 : 0.0) << i;
        // The 24-bit pass needs the padding: 1001 samples of 3 bytes make 3003, an odd size.
        EXPECT_EQ (readFile (target).size() % 2, 0u); // RIFF chunks are padded to even sizes
    }

    WavWriter nowhere;
    EXPECT_NE (nowhere.create (dir.file ("no-such-folder/out.wav"), 48000.0, false), "");
}

TEST (Render, OverridesGoByStoredKey)
{
    auto params = tvx::ChainParams::defaults();
    EXPECT_EQ (tvx::tools::applyOverrides ({ "noise.engine=0", "limiter.ceilingDb=-3" }, params), "");
    const auto map = tvx::paramsToMap (params);
    EXPECT_EQ (params.noise.engine, 0);
    EXPECT_EQ (params.limiter.ceilingDb, -3.0f);

    // In order: a misspelled key, no equals sign, no key, text for a number, nan, and an empty
    // value.
    const char* bad[] = { "noise.enigne=0", "noise.engine", "=1", "noise.engine=off", "noise.engine=nan", "noise.engine=" };
    for (const char* b : bad)
    {
        auto p = tvx::ChainParams::defaults();
        EXPECT_NE (tvx::tools::applyOverrides ({ b }, p), "") << b;
    }
}
} // namespace
