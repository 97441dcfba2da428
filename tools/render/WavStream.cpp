/*
 * Decodes WAV files into mono float frames and encodes mono samples back into WAV. Opening a
 * reader walks the chunk list, checks the format and notes where the audio starts; reads then
 * convert whole frames from there until the end or the first error, which stays recorded until a
 * stream is opened again. A writer goes through create, then write as often as needed, then
 * finish: the header starts out with zero sizes, which finish patches once the sample count is
 * known. A step that fails while the file is open drops the temporary file, so writing has to
 * start again from create.
 */
#include "tools/render/WavStream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tvx::tools
{
namespace
{
// Works from the last byte down, so the bytes 01 02 give 0x0201. The result has 32 bits, so at
// most 4 bytes fit; 64-bit samples are put together from two calls.
std::uint32_t readLe (const unsigned char* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Appends the low bytes of v, lowest first, and drops the rest. A negative 24-bit sample keeps its
// two's complement form this way: -1 becomes FF FF FF.
void putLe (std::vector<unsigned char>& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((unsigned char) (v >> (8 * i)));
}

// A short read counts as failure, be it the end of the file or a read error; read() tells the two
// apart with ferror.
bool readExactly (std::FILE* f, void* destination, std::size_t bytes)
{
    return std::fread (destination, 1, bytes, f) == bytes;
}

// Frames converted per read call: 4096 frames of at most 64 channels of 8 bytes is 2 MiB.
constexpr std::size_t framesPerChunk = 4096;
constexpr int maxChannels = 64;
} // namespace

//==============================================================================
WavReader::~WavReader() { close(); }

// The pointer is cleared after closing, so repeated calls do not close the stream twice.
void WavReader::close()
{
    if (file != nullptr)
        std::fclose (file);
    file = nullptr;
}

// Besides building the message, this stops the reader: read() returns 0 for as long as lastError
// is set.
std::string WavReader::fail (const std::string& text)
{
    lastError = name + ": " + text;
    return lastError;
}

std::string WavReader::open (const std::string& path)
{
    close();
    name = path;
    struct stat info
    {
    };
    if (::stat (path.c_str(), &info) != 0)
        return fail (std::string ("cannot open: ") + std::strerror (errno));
    if (S_ISDIR (info.st_mode))
        return fail ("is a folder, not a WAV file");
    // Tested before fopen, since opening a named pipe for reading would wait for a writer, and the
    // chunk scan needs a file that can seek.
    if (! S_ISREG (info.st_mode))
        return fail ("is not a regular file");
    std::FILE* f = std::fopen (path.c_str(), "rb");
    if (f == nullptr)
        return fail (std::string ("cannot open: ") + std::strerror (errno));
    return open (f, path);
}

// Takes ownership of the stream at once, even if a check below fails; it is then closed by the
// next open or the destructor.
std::string WavReader::open (std::FILE* stream, const std::string& label)
{
    close();
    file = stream;
    name = label;
    lastError.clear();
    rate = 0.0;
    numChannels = bits = blockAlign = 0;
    availableFrames = declared = position = 0;

    if (std::fseek (file, 0, SEEK_END) != 0)
        return fail ("cannot seek in the file");
    const std::int64_t fileSize = (std::int64_t) std::ftell (file);
    if (fileSize < 0 || std::fseek (file, 0, SEEK_SET) != 0)
        return fail ("cannot seek in the file");

    // The 12-byte header first: nothing else is read from a file that is no WAV.
    unsigned char header[12];
    if (fileSize < 12 || ! readExactly (file, header, 12) || std::memcmp (header, "RIFF", 4) != 0
        || std::memcmp (header + 8, "WAVE", 4) != 0)
        return fail ("not a RIFF/WAVE file");

    int format = 0, fmtBits = 0, fmtBlockAlign = 0, fmtChannels = 0;
    std::uint32_t fmtRate = 0;
    bool haveFormat = false, haveData = false;
    std::uint64_t dataSize = 0, dataDeclared = 0;

    // Each pass reads one 8-byte chunk header, so at least that much must remain. Chunks of other
    // kinds are stepped over.
    for (std::int64_t pos = 12; pos + 8 <= fileSize;)
    {
        unsigned char chunk[8];
        if (std::fseek (file, (long) pos, SEEK_SET) != 0 || ! readExactly (file, chunk, 8))
            return fail ("cannot read the chunk at byte " + std::to_string (pos));
        const std::uint64_t size = readLe (chunk + 4, 4);
        // In a 1000-byte file, a data chunk at byte 36 that declares 2000 bytes has 1000 - 36 - 8
        // = 956 available.
        const std::uint64_t available = std::min (size, (std::uint64_t) (fileSize - pos - 8)); // a cut-off file keeps what it has

        if (std::memcmp (chunk, "fmt ", 4) == 0 && available >= 16)
        {
            unsigned char fmt[26] = {};
            const auto toRead = (std::size_t) std::min<std::uint64_t> (available, sizeof (fmt));
            if (! readExactly (file, fmt, toRead))
                return fail ("cannot read the format chunk");
            format = (int) readLe (fmt, 2);
            fmtChannels = (int) readLe (fmt + 2, 2);
            fmtRate = readLe (fmt + 4, 4);
            fmtBlockAlign = (int) readLe (fmt + 12, 2);
            fmtBits = (int) readLe (fmt + 14, 2);
            // In the extensible format the real tag is at byte 24, so it can be used only when 26
            // bytes were read.
            if (format == 0xFFFE && toRead >= 26)
                format = (int) readLe (fmt + 24, 2); // the sub-format GUID starts with the format tag
            haveFormat = true;
        }
        else if (std::memcmp (chunk, "data", 4) == 0 && ! haveData)
        {
            // The first data chunk is the one played; later ones are skipped.
            haveData = true;
            dataOffset = pos + 8;
            dataSize = available;
            dataDeclared = size;
        }
        // Steps by the declared size, so a cut-off chunk puts pos past the end and stops the loop.
        // A chunk of 5 bytes at 36 leads to 36 + 8 + 5 + 1 = 50.
        pos += 8 + (std::int64_t) size + (std::int64_t) (size & 1); // chunks are padded to even sizes
    }

    // Checked only after the full scan, so the format chunk may also come after the data.
    if (! haveFormat)
        return fail ("no format chunk");
    if (! haveData)
        return fail ("no data chunk: the header holds no audio");
    floatSamples = format == 3;
    if (! ((format == 1 && (fmtBits == 8 || fmtBits == 16 || fmtBits == 24 || fmtBits == 32))
           || (floatSamples && (fmtBits == 32 || fmtBits == 64))))
        return fail ("unsupported sample format " + std::to_string (format) + " with " + std::to_string (fmtBits) + " bits");
    if (fmtChannels < 1 || fmtChannels > maxChannels)
        return fail ("unsupported channel count " + std::to_string (fmtChannels) + " (1 to " + std::to_string (maxChannels) + ")");
    // Keeps every sample inside its frame and, with at least one channel of 8 bits, rules out a
    // division by zero below. A larger block size is accepted; the extra bytes are skipped.
    if (fmtBlockAlign < fmtChannels * (fmtBits / 8))
        return fail ("inconsistent format chunk (block size " + std::to_string (fmtBlockAlign) + ")");
    if (fmtRate < minWavRate || fmtRate > maxWavRate)
        return fail ("sample rate " + std::to_string (fmtRate) + " Hz is outside " + std::to_string ((int) minWavRate) + " to "
                     + std::to_string ((int) maxWavRate) + " Hz");

    rate = fmtRate;
    numChannels = fmtChannels;
    bits = fmtBits;
    blockAlign = fmtBlockAlign;
    // Integer division drops a partial last frame: 956 bytes in blocks of 4 give 239 frames, while
    // the declared 2000 give 500.
    availableFrames = dataSize / (std::uint64_t) blockAlign;
    declared = dataDeclared / (std::uint64_t) blockAlign;
    if (availableFrames == 0)
        return fail (declared > 0 ? "the data chunk declares " + std::to_string (declared) + " frames but the file ends before the first"
                                  : "the data chunk is empty");
    if (! rewind())
        return lastError;
    return {};
}

// Resets the position but leaves an earlier read error in place.
bool WavReader::rewind()
{
    if (file == nullptr || std::fseek (file, (long) dataOffset, SEEK_SET) != 0)
    {
        fail ("cannot seek to the audio data");
        return false;
    }
    position = 0;
    return true;
}

// Converts piece by piece to bound the raw buffer. If a piece fails, the frames of the pieces
// before it are still returned, so a caller has to compare the count with what it asked for.
std::size_t WavReader::read (float* destination, std::size_t count)
{
    if (file == nullptr || ! lastError.empty())
        return 0;
    const int bytesPerSample = bits / 8;
    std::size_t done = 0;
    while (done < count && position < availableFrames)
    {
        const auto frames = (std::size_t) std::min<std::uint64_t> ({ count - done, framesPerChunk, availableFrames - position });
        raw.resize (frames * (std::size_t) blockAlign);
        if (! readExactly (file, raw.data(), raw.size()))
        {
            fail (std::ferror (file) ? std::string ("read error: ") + std::strerror (errno) : std::string ("the file ended early"));
            return done;
        }
        for (std::size_t f = 0; f < frames; ++f)
        {
            double sum = 0.0;
            for (int c = 0; c < numChannels; ++c)
            {
                // Frames are blockAlign bytes apart, but samples within a frame are packed by
                // their own size.
                const unsigned char* p = raw.data() + f * (std::size_t) blockAlign + (std::size_t) (c * bytesPerSample);
                double v;
                if (floatSamples && bits == 32)
                {
                    float x;
                    // Building the bits as an integer first makes the result independent of the
                    // host's byte order and of the alignment of p.
                    const std::uint32_t u = readLe (p, 4);
                    std::memcpy (&x, &u, 4);
                    v = x;
                }
                else if (floatSamples)
                {
                    const std::uint64_t u = (std::uint64_t) readLe (p, 4) | ((std::uint64_t) readLe (p + 4, 4) << 32);
                    double x;
                    std::memcpy (&x, &u, 8);
                    v = x;
                }
                else if (bits == 8)
                    v = ((int) p[0] - 128) / 128.0; // 8-bit WAV is unsigned
                else
                {
                    // Sign-extend from the top byte.
                    const std::uint32_t u = readLe (p, bytesPerSample) << (32 - bits);
                    // Shifting up to 32 bits gives all these depths one full scale of 2^31. The
                    // 24-bit value FF FF FF becomes 0xFFFFFF00, that is -256, and so -1/8388608.
                    v = (double) (std::int32_t) u / 2147483648.0;
                }
                sum += v;
            }
            destination[done + f] = (float) (sum / numChannels);
        }
        done += frames;
        position += frames;
    }
    return done;
}

//==============================================================================
WavWriter::~WavWriter() { abandon(); }

// Callers build the text from errno before this runs, so the close and unlink in abandon() cannot
// change the reason reported.
std::string WavWriter::fail (const std::string& text)
{
    const std::string message = target + ": " + text;
    abandon();
    return message;
}

// Both members are cleared, so calling this again, or after a successful finish(), does nothing.
void WavWriter::abandon()
{
    if (file != nullptr)
        std::fclose (file);
    file = nullptr;
    if (! temporary.empty())
        ::unlink (temporary.c_str());
    temporary.clear();
}

// Drops an unfinished earlier file first, so one writer can be used for several targets in turn.
std::string WavWriter::create (const std::string& targetPath, double sampleRate, bool asPcm24)
{
    abandon();
    target = targetPath;
    pcm24 = asPcm24;
    samplesWritten = 0;

    struct stat info
    {
    };
    if (::stat (target.c_str(), &info) == 0 && ! S_ISREG (info.st_mode))
        return fail ("exists and is not a regular file");

    // The temporary name shares the target's folder, which keeps the final rename within one
    // directory. mkstemp replaces the X characters in place.
    std::string pattern = target + ".tmp-XXXXXX";
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return fail (std::string ("cannot create a file beside it: ") + std::strerror (errno));
    // Stored before the next step that can fail, so that fail() removes the file from here on.
    temporary = pattern;
    ::fchmod (fd, 0644);
    file = ::fdopen (fd, "wb");
    if (file == nullptr)
    {
        ::close (fd);
        return fail (std::string ("cannot write: ") + std::strerror (errno));
    }

    // The sizes are filled in by finish().
    const int bytesPerSample = pcm24 ? 3 : 4;
    const auto rate = (std::uint32_t) std::lround (sampleRate);
    std::vector<unsigned char> header;
    const auto tag = [&] (const char* t)
    { header.insert (header.end(), t, t + 4); };
    tag ("RIFF");
    putLe (header, 0, 4);
    tag ("WAVE");
    tag ("fmt ");
    // The float form is 2 bytes longer because it carries an extension length, which is zero.
    putLe (header, pcm24 ? 16 : 18, 4);
    putLe (header, pcm24 ? 1 : 3, 2); // PCM or IEEE float
    putLe (header, 1, 2);
    putLe (header, rate, 4);
    putLe (header, rate * (std::uint32_t) bytesPerSample, 4);
    putLe (header, (std::uint32_t) bytesPerSample, 2);
    putLe (header, (std::uint32_t) bytesPerSample * 8, 2);
    if (! pcm24)
    {
        putLe (header, 0, 2); // no extension
        tag ("fact");
        putLe (header, 4, 4);
        putLe (header, 0, 4);
    }
    tag ("data");
    putLe (header, 0, 4);
    if (std::fwrite (header.data(), 1, header.size(), file) != header.size())
        return fail (std::string ("cannot write: ") + std::strerror (errno));
    return {};
}

std::string WavWriter::write (const float* samples, std::size_t count)
{
    if (file == nullptr)
        return target + ": not open for writing";
    const int bytesPerSample = pcm24 ? 3 : 4;
    // RIFF sizes are 32-bit: the header, the data and a pad byte must fit.
    if ((samplesWritten + count) * (std::uint64_t) bytesPerSample > 0xFFFFFFFFull - 64)
        return fail ("the result would exceed the 4 GiB a WAV file can hold");

    buffer.clear();
    for (std::size_t i = 0; i < count; ++i)
    {
        const float x = samples[i];
        if (pcm24)
        {
            // The largest 24-bit value is 8388607, so 1.0 is held just below full scale, while
            // -1.0 maps exactly to -8388608.
            const double clipped = std::clamp ((double) x, -1.0, 8388607.0 / 8388608.0);
            putLe (buffer, (std::uint32_t) (std::int32_t) std::lround (clipped * 8388608.0), 3);
        }
        else
        {
            std::uint32_t u;
            std::memcpy (&u, &x, 4);
            putLe (buffer, u, 4);
        }
    }
    if (std::fwrite (buffer.data(), 1, buffer.size(), file) != buffer.size())
        return fail (std::string ("cannot write: ") + std::strerror (errno));
    samplesWritten += count;
    return {};
}

std::string WavWriter::finish()
{
    if (file == nullptr)
        return target + ": not open for writing";
    const int bytesPerSample = pcm24 ? 3 : 4;
    const auto dataBytes = (std::uint32_t) (samplesWritten * (std::uint64_t) bytesPerSample);
    // PCM takes 12 + 24 + 8 = 44 bytes; float takes 12 + 26 + 12 + 8 = 58, with the fact chunk's
    // sample count at byte 46. A change to the header in create() must be matched here.
    const std::uint32_t headerBytes = pcm24 ? 44 : 58;
    if (dataBytes & 1)
    {
        const unsigned char pad = 0;
        if (std::fwrite (&pad, 1, 1, file) != 1)
            return fail (std::string ("cannot write: ") + std::strerror (errno));
    }
    // The RIFF size leaves out its own first 8 bytes but includes the pad byte. Three 24-bit
    // samples are 9 bytes, so 44 + 9 + 1 - 8 = 46.
    const std::uint32_t riffSize = headerBytes + dataBytes + (dataBytes & 1) - 8;

    const auto patch = [this] (long offset, std::uint32_t value)
    {
        std::vector<unsigned char> bytes;
        putLe (bytes, value, 4);
        return std::fseek (file, offset, SEEK_SET) == 0 && std::fwrite (bytes.data(), 1, 4, file) == 4;
    };
    // The data size is the last header field, hence headerBytes - 4. It does not count the pad
    // byte.
    bool ok = patch (4, riffSize) && patch ((long) headerBytes - 4, dataBytes);
    if (! pcm24)
        ok = ok && patch (46, (std::uint32_t) samplesWritten);
    // The contents must reach the disk before the rename, or a crash could leave the target name
    // on incomplete data.
    ok = ok && std::fflush (file) == 0 && ::fsync (::fileno (file)) == 0;
    if (! ok)
        return fail (std::string ("cannot write: ") + std::strerror (errno));
    const int closed = std::fclose (file);
    // The stream is gone even when fclose reports an error, so the pointer is cleared before
    // fail() could close it again.
    file = nullptr;
    if (closed != 0)
        return fail (std::string ("cannot write: ") + std::strerror (errno));
    if (std::rename (temporary.c_str(), target.c_str()) != 0)
        return fail (std::string ("cannot replace it: ") + std::strerror (errno));
    // The name now belongs to nothing of ours, so the destructor must not unlink it.
    temporary.clear();
    return {};
}
} // namespace tvx::tools
