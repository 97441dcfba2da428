/*
 * Keeps one text encrypted on disk between runs and derives the names this computer goes by.
 * Writing fetches or creates the key, seals the text and replaces the file in one step. Reading
 * runs the same path backwards and turns each kind of failure into an empty text. The functions
 * share no state: write and read load the key from disk on each call and wipe their copy
 * afterwards. The machine id uses the same private file writer for its fallback id.
 */
#include "account/SessionFile.h"

#include "base/UntrustedData.h"
#include "verify/Sha256.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tvx::account
{
namespace session_file
{
namespace
{
constexpr char magic[4] = { 'T', 'V', 'A', '1' };
constexpr size_t keyBytes = crypto_secretbox_KEYBYTES;

// sodium_init gives 0 the first time and 1 when the library is already set up, so calling this
// before each use is fine; a negative result means failure.
bool sodiumReady() { return sodium_init() >= 0; }

// A single write may take fewer bytes than asked, so the loop moves on by what was taken until
// nothing is left. A size of 0 succeeds without a write.
bool writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto n = ::write (fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too: with no progress the loop would otherwise never end.
        if (n <= 0)
            return false;
        bytes += n;
        size -= (size_t) n;
    }
    return true;
}

/** The key if the key file holds exactly one; tightens its mode on the way. */
juce::MemoryBlock readKey (const juce::File& keyFile)
{
    juce::MemoryBlock key;
    if (readFileBounded (keyFile, key, keyBytes) != FileRead::ok || key.getSize() != keyBytes)
        return {};

    ::chmod (keyFile.getFullPathName().toRawUTF8(), 0600);
    return key;
}

juce::MemoryBlock readOrCreateKey (const juce::File& dataFolder)
{
    const auto keyFile = dataFolder.getChildFile (keyFileName);
    auto key = readKey (keyFile);
    if (! key.isEmpty())
        return key;

    // Missing or damaged: a new key. Whatever was sealed under the old one is lost,
    // which only means signing in again.
    key.setSize (keyBytes);
    randombytes_buf (key.getData(), keyBytes);
    // The key is handed out only once it is on disk. A session sealed under an unsaved key could
    // not be opened after a restart.
    if (! writePrivateFile (keyFile, key.getData(), key.getSize()))
    {
        sodium_memzero (key.getData(), key.getSize());
        return {};
    }
    return key;
}
} // namespace

bool writePrivateFile (const juce::File& target, const void* data, size_t size)
{
    if (! target.getParentDirectory().createDirectory())
        return false;

    // For "account.dat" this gives ".account.dat.XXXXXX" in the same folder, because a rename
    // replaces a file in one step only within one file system. mkostemp overwrites the six X in
    // place, so afterwards the string holds the real name for rename and unlink.
    auto pattern = target.getParentDirectory().getChildFile ("." + target.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkostemp (pattern.data(), O_CLOEXEC); // created with mode 0600
    if (fd < 0)
        return false;

    // The data is flushed before the rename below. In the other order, a crash could leave the
    // final name on a file whose contents never reached the disk.
    const bool written = ::fchmod (fd, 0600) == 0 && writeAll (fd, data, size) && ::fsync (fd) == 0;
    ::close (fd);

    if (! written || ::rename (pattern.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (pattern.c_str());
        return false;
    }
    return true;
}

juce::MemoryBlock seal (const juce::String& plainText, const juce::MemoryBlock& key)
{
    if (! sodiumReady() || key.getSize() != keyBytes)
        return {};

    const auto textBytes = plainText.getNumBytesAsUTF8();
    // The fixed parts take 4 + 24 + 16 = 44 bytes, so a 100-byte text makes a 144-byte block. An
    // empty text still yields 44 bytes, which keeps it distinct from the empty block that means
    // failure.
    juce::MemoryBlock sealed (sizeof (magic) + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + textBytes);
    auto* out = static_cast<unsigned char*> (sealed.getData());
    std::memcpy (out, magic, sizeof (magic));
    auto* nonce = out + sizeof (magic);
    // The key is reused for each write, so the nonce must be new each time: repeating one under
    // the same key breaks the encryption. It is no secret and is stored in the clear.
    randombytes_buf (nonce, crypto_secretbox_NONCEBYTES);

    crypto_secretbox_easy (nonce + crypto_secretbox_NONCEBYTES,
                           reinterpret_cast<const unsigned char*> (plainText.toRawUTF8()),
                           textBytes,
                           nonce,
                           static_cast<const unsigned char*> (key.getData()));
    return sealed;
}

juce::String open (const juce::MemoryBlock& sealed, const juce::MemoryBlock& key)
{
    constexpr size_t overhead = sizeof (magic) + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // The length is tested before memcmp reads the first four bytes, and it also keeps the
    // subtractions below from wrapping around.
    if (! sodiumReady() || key.getSize() != keyBytes || sealed.getSize() < overhead
        || std::memcmp (sealed.getData(), magic, sizeof (magic)) != 0)
        return {};

    const auto* in = static_cast<const unsigned char*> (sealed.getData());
    const auto* nonce = in + sizeof (magic);
    const auto boxBytes = sealed.getSize() - sizeof (magic) - crypto_secretbox_NONCEBYTES;

    // A 144-byte block has a 116-byte box and 100 bytes of text. The extra byte keeps the buffer
    // from being empty when the text is.
    juce::MemoryBlock plain (boxBytes - crypto_secretbox_MACBYTES + 1, true);
    auto* plainBytes = static_cast<unsigned char*> (plain.getData());
    juce::String text;

    if (crypto_secretbox_open_easy (plainBytes, nonce + crypto_secretbox_NONCEBYTES, boxBytes, nonce, static_cast<const unsigned char*> (key.getData())) == 0)
        text = juce::String::fromUTF8 (reinterpret_cast<const char*> (plainBytes), (int) (boxBytes - crypto_secretbox_MACBYTES));

    sodium_memzero (plain.getData(), plain.getSize());
    return text;
}

bool write (const juce::File& dataFolder, const juce::String& plainText)
{
    auto key = readOrCreateKey (dataFolder);
    if (key.isEmpty())
        return false;

    auto sealed = seal (plainText, key);
    sodium_memzero (key.getData(), key.getSize());
    return ! sealed.isEmpty() && writePrivateFile (dataFolder.getChildFile (fileName), sealed.getData(), sealed.getSize());
}

juce::String read (const juce::File& dataFolder)
{
    const auto file = dataFolder.getChildFile (fileName);
    juce::MemoryBlock sealed;
    // A session is a few hundred bytes; a FIFO or device in its place is never read.
    if (readFileBounded (file, sealed, 1024 * 1024) != FileRead::ok)
        return {};

    auto key = readKey (dataFolder.getChildFile (keyFileName));
    // A missing key needs no check of its own: open refuses an empty one by its length.
    const auto text = open (sealed, key);
    if (! key.isEmpty())
        sodium_memzero (key.getData(), key.getSize());
    return text;
}

void remove (const juce::File& dataFolder)
{
    dataFolder.getChildFile (fileName).deleteFile();
}
} // namespace session_file

//==============================================================================
juce::String readDeviceName()
{
    // One byte less than the buffer is offered, so the name stays zero-terminated even when it is
    // cut short.
    char name[256] = {};
    if (::gethostname (name, sizeof (name) - 1) == 0)
    {
        const auto text = juce::String::fromUTF8 (name).trim();
        if (text.isNotEmpty())
            return text;
    }
    return "Linux-PC";
}

namespace
{
/** A machine id file's text (33 bytes as systemd writes it): bounded, without waiting, only a
    regular file, so a FIFO or a device in its place can neither hold nor flood the start. */
juce::String readIdFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (readFileBounded (file, bytes, 4096) != FileRead::ok)
        return {};
    return textFromUntrustedBytes (bytes.getData(), bytes.getSize()).trim();
}
} // namespace

juce::String makeMachineId (const juce::File& systemIdFile, const juce::File& dataFolder)
{
    auto systemId = readIdFile (systemIdFile);

    if (systemId.isEmpty())
    {
        const auto fallbackFile = dataFolder.getChildFile ("machine.id");
        systemId = readIdFile (fallbackFile);

        if (systemId.isEmpty())
        {
            unsigned char random[16];
            if (sodium_init() >= 0)
                randombytes_buf (random, sizeof (random));
            else
                juce::Random::getSystemRandom().fillBitsRandomly (random, sizeof (random));
            systemId = juce::String::toHexString (random, sizeof (random), 0);
            // Written without a line end. readIdFile trims what it reads, so this run and later
            // ones hash the same 32 digits.
            const auto text = systemId.toStdString();
            session_file::writePrivateFile (fallbackFile, text.data(), text.size());
        }
    }

    // Changing the prefix or the cut to 32 of the 64 digits would give each computer a new id.
    const auto input = ("TessavoxPro:" + systemId).toStdString();
    return juce::String (tvx::sha256Hex (input.data(), input.size())).substring (0, 32);
}

} // namespace tvx::account
