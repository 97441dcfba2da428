#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tvx
{
/** The manifest file that the main program writes beside a verified installer and the
    updater reads back before it runs it: "<installer file name>.tvxmanifest", line 1 the
    signed manifest text, line 2 its base64 signature, each ending in CR LF, 8-bit text. */
struct ManifestFileLines
{
    std::string manifest;
    std::string signature;
};

/** The manifest file that belongs to an installer: same folder, ".tvxmanifest" appended. */
std::filesystem::path manifestFilePath (const std::filesystem::path& installerFile);

/** The file's content. Line breaks inside the signature are dropped (the base64 decoder
    ignores them, the file cannot carry them); a manifest text that holds a line break
    cannot be carried at all and gives no value. */
std::optional<std::string> formatManifestFile (std::string_view manifestText, std::string_view signatureText);

/** Line 1 up to the first LF and line 2 up to the next one (or the end), each without a CR
    in front of the LF; anything after line 2 is ignored. */
ManifestFileLines parseManifestFile (std::string_view content);

/** Writes the content through a temporary file that then replaces the target, so a reader
    never sees half a file. False when the content cannot be carried or writing failed. */
bool writeManifestFile (const std::filesystem::path& manifestFile, std::string_view manifestText,
                        std::string_view signatureText);

/** Reads the file's two lines; a missing or unreadable file gives two empty lines, which
    fail the signature check. */
ManifestFileLines readManifestFile (const std::filesystem::path& manifestFile);
} // namespace tvx
