#pragma once

#include <juce_core/juce_core.h>

namespace tvx::account
{
/** Where the signed-in session survives a restart: "account.dat" in the data folder, sealed
    with libsodium's secretbox (XSalsa20-Poly1305) under a random per-user key kept beside it in
    "account.key". Both files are readable by their owner only (mode 0600). A file sealed
    under another key, cut short or changed fails to open, which simply means signed out. */
namespace session_file
{
inline constexpr const char* fileName = "account.dat";
inline constexpr const char* keyFileName = "account.key";

/** Seals `plainText` and writes it to "account.dat" (through a private temporary file and
        a rename, so a crash leaves the old file or the new one). Creates the key when there
        is none. False when nothing was written; the previous file then stays. */
bool write (const juce::File& dataFolder, const juce::String& plainText);

/** The plain text of "account.dat", or an empty text when it is missing, damaged, sealed
        under another key, or the key is missing. Never creates anything. */
juce::String read (const juce::File& dataFolder);

/** Deletes "account.dat" (the key stays for the next sign-in). */
void remove (const juce::File& dataFolder);

//==============================================================================
/** The sealed form: 4 bytes "TVA1", 24 bytes nonce, then the box (16 bytes tag + text). */
juce::MemoryBlock seal (const juce::String& plainText, const juce::MemoryBlock& key);

/** The text inside a sealed block, or empty when it does not open under `key`. */
juce::String open (const juce::MemoryBlock& sealed, const juce::MemoryBlock& key);

/** Writes `data` to `target` with mode 0600 through a temporary file in the same folder. */
bool writePrivateFile (const juce::File& target, const void* data, size_t size);
} // namespace session_file

/** The computer's name as this device presents itself to the web service: the host name, or
    "Linux-PC" when it cannot be read. */
juce::String readDeviceName();

/** An opaque, stable identifier of this computer: 32 hex digits of the SHA-256 of the
    program's prefix and the system's machine id (`systemIdFile`, normally /etc/machine-id).
    Without a readable system id, a random id kept in the data folder ("machine.id") stands in
    for it. */
juce::String makeMachineId (const juce::File& systemIdFile, const juce::File& dataFolder);

} // namespace tvx::account
