/*
 * Turns a manifest text and its signature into two lines and back, with the disk access around
 * both. Writing formats first, so a text that cannot be carried touches no file, then goes through
 * a temporary file and a rename. Reading collects a bounded amount of bytes and hands them to the
 * parser. The signature is not checked here; a failed read ends in two empty lines.
 */
#include "verify/ManifestFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace tvx
{
namespace
{
// A real manifest file is well under a kilobyte; more than this is not read, so an odd file
// cannot make the updater hold gigabytes. A cut-off line simply fails the signature.
constexpr std::size_t maxManifestFileBytes = 1 << 20;

// Returns the text up to the next LF and moves rest past it: "a\r\nb" gives "a" and leaves "b".
// Without an LF it returns everything and leaves rest empty.
std::string_view takeLine (std::string_view& rest)
{
    const auto lf = rest.find ('\n');
    auto line = rest.substr (0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr (lf + 1);

    if (lf != std::string_view::npos && ! line.empty() && line.back() == '\r')
        line.remove_suffix (1);

    return line;
}
} // namespace

std::filesystem::path manifestFilePath (const std::filesystem::path& installerFile)
{
    auto path = installerFile;
    // Extends the file name itself, where /= would add a path component: "a.exe" becomes
    // "a.exe.tvxmanifest".
    path += ".tvxmanifest";
    return path;
}

std::optional<std::string> formatManifestFile (std::string_view manifestText, std::string_view signatureText)
{
    if (manifestText.find_first_of ("\r\n") != std::string_view::npos)
        return std::nullopt;

    std::string content;
    content.reserve (manifestText.size() + signatureText.size() + 4);
    content.append (manifestText);
    content += "\r\n";

    for (auto c : signatureText)
        if (c != '\r' && c != '\n')
            content += c;

    content += "\r\n";
    return content;
}

ManifestFileLines parseManifestFile (std::string_view content)
{
    ManifestFileLines lines;
    // The order matters: each call moves content on to the following line.
    lines.manifest = std::string (takeLine (content));
    lines.signature = std::string (takeLine (content));
    return lines;
}

bool writeManifestFile (const std::filesystem::path& manifestFile, std::string_view manifestText,
                        std::string_view signatureText)
{
    const auto content = formatManifestFile (manifestText, signatureText);

    if (! content)
        return false;

    // Placed in the target's folder, so the rename stays within one directory.
    auto temporary = manifestFile;
    temporary += ".tmp";

    {
        std::ofstream stream (temporary, std::ios::binary | std::ios::trunc);
        stream.write (content->data(), static_cast<std::streamsize> (content->size()));
        // Closing flushes what is still buffered, so the check below also catches an error that
        // shows up only then, such as a full disk.
        stream.close();

        if (! stream)
        {
            std::error_code ignored;
            std::filesystem::remove (temporary, ignored);
            return false;
        }
    }

    std::error_code error;
    std::filesystem::rename (temporary, manifestFile, error);

    if (error)
    {
        std::error_code ignored;
        std::filesystem::remove (temporary, ignored);
        return false;
    }

    return true;
}

ManifestFileLines readManifestFile (const std::filesystem::path& manifestFile)
{
    // Without blocking and only a regular file: a FIFO in the manifest's place would hold the
    // updater waiting for a writer, a device would never end.
    const int fd = ::open (manifestFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return {};

    struct stat info
    {
    };
    std::string content;
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);

    if (ok)
    {
        content.resize (maxManifestFileBytes);
        std::size_t length = 0;

        while (length < content.size())
        {
            const auto n = ::read (fd, content.data() + length, content.size() - length);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
            {
                // Zero is the end of the file; an error drops even the bytes already read, so no
                // partial content is parsed.
                ok = n == 0;
                break;
            }

            length += static_cast<std::size_t> (n);
        }

        content.resize (length);
    }

    ::close (fd);
    return ok ? parseManifestFile (content) : ManifestFileLines {};
}
} // namespace tvx
