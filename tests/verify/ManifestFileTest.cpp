#include "verify/ManifestFile.h"
#include "TestSigner.h"
#include "tests/support/SpecialFiles.h"
#include "verify/UpdateManifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

namespace
{
// Holds no line break, since the file format gives the manifest exactly one line. The hash is 64
// times the letter a: it has the right length for the manifest check, and no installer is hashed
// here.
const std::string manifestText = "{\"product\":\"TessavoxPro\",\"version\":\"1.2.0\",\"file\":\"a.exe\","
                                 "\"sha256\":\""
                                 + std::string (64, 'a') + "\",\"size\":1}";

class ManifestFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time apart. Clearing the folder
        // first removes what an aborted run with the same id may have left.
        folder = std::filesystem::temp_directory_path() / ("tvx-manifest-test-" + std::to_string (::getpid()));
        std::filesystem::remove_all (folder);
        std::filesystem::create_directories (folder);
    }

    void TearDown() override { std::filesystem::remove_all (folder); }

    static std::string fileContent (const std::filesystem::path& path)
    {
        std::ifstream stream (path, std::ios::binary);
        return { std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>() };
    }

    tvx::test::TestSigner signer;
    std::filesystem::path folder;
};

TEST_F (ManifestFileTest, NameSitsBesideTheInstaller)
{
    EXPECT_EQ (tvx::manifestFilePath (folder / "1.2.0" / "x.exe"), folder / "1.2.0" / "x.exe.tvxmanifest");
}

TEST_F (ManifestFileTest, WrittenFileIsTwoCrLfLinesAndVerifiesAfterReading)
{
    const auto signature = signer.sign (manifestText);
    const auto path = tvx::manifestFilePath (folder / "a.exe");

    ASSERT_TRUE (tvx::writeManifestFile (path, manifestText, signature));
    EXPECT_EQ (fileContent (path), manifestText + "\r\n" + signature + "\r\n");
    // Nothing may be left under the .tmp name once writing has succeeded.
    EXPECT_FALSE (std::filesystem::exists (path.string() + ".tmp"));

    const auto lines = tvx::readManifestFile (path);
    EXPECT_EQ (lines.manifest, manifestText);
    EXPECT_EQ (lines.signature, signature);

    tvx::UpdateManifest m;
    EXPECT_EQ (tvx::verifyUpdateManifest (lines.manifest, lines.signature, signer.publicKeyText(), m), "");

    // Writing again replaces the file.
    ASSERT_TRUE (tvx::writeManifestFile (path, "{}", signature));
    EXPECT_EQ (tvx::readManifestFile (path).manifest, "{}");
}

TEST_F (ManifestFileTest, WrappedSignatureStaysOnOneLine)
{
    // A signature that arrived wrapped at 76 characters verifies; the file must not split it,
    // or the updater would read only its first part.
    const auto signature = signer.sign (manifestText);
    // 64 signature bytes make 88 base64 characters, so the break falls after 76 and leaves 12 for
    // the second line.
    const auto wrapped = signature.substr (0, 76) + "\r\n" + signature.substr (76) + "\n";
    const auto path = folder / "a.exe.tvxmanifest";

    ASSERT_TRUE (tvx::writeManifestFile (path, manifestText, wrapped));
    const auto lines = tvx::readManifestFile (path);
    EXPECT_EQ (lines.signature, signature);

    tvx::UpdateManifest m;
    EXPECT_EQ (tvx::verifyUpdateManifest (lines.manifest, lines.signature, signer.publicKeyText(), m), "");
}

// The updater reads the manifest beside the installer: a FIFO there held it for ever. Neither a
// FIFO nor a device is read; the read ends at once with nothing.
TEST_F (ManifestFileTest, AFifoOrADeviceInTheManifestsPlaceIsNotReadRegression)
{
    const auto path = folder / "a.exe.tvxmanifest";
    for (const auto kind : { tvx::test::Planted::fifo, tvx::test::Planted::zeroLink })
    {
        SCOPED_TRACE (tvx::test::plantedName (kind));
        ASSERT_TRUE (tvx::test::plantSpecialFile (path.string(), kind));
        // The lambda gives 0 when both lines came back empty and 1 otherwise, so this one
        // comparison checks the content as well as the return from the read.
        EXPECT_EQ (tvx::test::runBounded ([&]
                                          {
                                              const auto lines = tvx::readManifestFile (path);
                                              return lines.manifest.empty() && lines.signature.empty() ? 0 : 1; }),
                   0);
    }
}

TEST_F (ManifestFileTest, ManifestWithALineBreakIsNotWritten)
{
    const auto path = folder / "a.exe.tvxmanifest";
    // A line feed and a lone carriage return are both refused, and a refused write must not leave
    // a file behind.
    EXPECT_FALSE (tvx::formatManifestFile ("{\n}", "sig").has_value());
    EXPECT_FALSE (tvx::writeManifestFile (path, "{\r}", "sig"));
    EXPECT_FALSE (std::filesystem::exists (path));
}

TEST_F (ManifestFileTest, Parsing)
{
    struct Case
    {
        std::string content, manifest, signature;
    };

    // A last line without a line break still counts, and a missing second line gives an empty
    // signature rather than an error.
    const std::vector<Case> table = {
        { "m\r\ns\r\n", "m", "s" },
        { "m\ns\n", "m", "s" },
        { "m\r\ns", "m", "s" },
        { "m\r\ns\r\nextra\r\nmore", "m", "s" }, // anything after line 2 is ignored
        { "m\r\r\ns\r\n", "m\r", "s" }, // only the CR right before the LF goes
        { "m", "m", "" },
        { "\r\n\r\n", "", "" },
        { "", "", "" },
    };

    for (const auto& c : table)
    {
        const auto lines = tvx::parseManifestFile (c.content);
        EXPECT_EQ (lines.manifest, c.manifest);
        EXPECT_EQ (lines.signature, c.signature);
    }
}

TEST_F (ManifestFileTest, MissingOrDamagedFileFailsTheSignature)
{
    const auto key = signer.publicKeyText();
    const auto path = folder / "a.exe.tvxmanifest";

    auto lines = tvx::readManifestFile (path);
    EXPECT_EQ (lines.manifest, "");
    EXPECT_EQ (lines.signature, "");

    tvx::UpdateManifest m;
    const std::string signatureInvalid = "Update-Signatur ungültig – das Paket stammt nicht vom offiziellen Herausgeber.";
    // An empty signature decodes to no bytes, so the missing file ends in the same message as a
    // forged one.
    EXPECT_EQ (tvx::verifyUpdateManifest (lines.manifest, lines.signature, key, m), signatureInvalid);

    // Lines swapped, or a manifest with a line break that was written by someone else.
    std::ofstream (path, std::ios::binary) << signer.sign (manifestText) << "\r\n"
                                           << manifestText << "\r\n";
    lines = tvx::readManifestFile (path);
    EXPECT_EQ (tvx::verifyUpdateManifest (lines.manifest, lines.signature, key, m), signatureInvalid);

    const auto broken = manifestText.substr (0, 20) + "\n" + manifestText.substr (20);
    std::ofstream (path, std::ios::binary | std::ios::trunc) << broken << "\r\n"
                                                             << signer.sign (broken) << "\r\n";
    lines = tvx::readManifestFile (path);
    EXPECT_EQ (tvx::verifyUpdateManifest (lines.manifest, lines.signature, key, m), signatureInvalid);

    // A folder in place of the file reads as nothing.
    std::filesystem::remove (path);
    std::filesystem::create_directory (path);
    lines = tvx::readManifestFile (path);
    EXPECT_EQ (lines.manifest, "");
    EXPECT_EQ (lines.signature, "");
}
} // namespace
