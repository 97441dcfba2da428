/*
 * Tests the decision whether an update manifest is accepted, from the signature down to the single
 * fields. An empty string means accepted; otherwise the returned text names the check that failed.
 * Two kinds of test follow from this: some keep the old signature and change the text, so that the
 * signature must fail, and others change the text first and then sign it, so that the content
 * checks decide. The record passed in is watched too, since a bad signature must leave it alone
 * while a good one fills it even when a later check refuses the manifest.
 */
#include "verify/UpdateManifest.h"
#include "TestSigner.h"
#include "verify/Base64.h"
#include "verify/Sha256.h"
#include "verify/UpdatePublicKey.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace
{
const std::string signatureInvalid = "Update-Signatur ungültig – das Paket stammt nicht vom offiziellen Herausgeber.";
const std::string otherProduct = "Update gehört zu einem anderen Produkt.";
const std::string invalidVersion = "Ungültige Versionsnummer im Update.";
const std::string incomplete = "Update-Manifest unvollständig.";
const std::string invalidFileName = "Ungültiger Dateiname im Update.";

// Exactly 26 bytes long. The table in FieldChecks searches the manifest for "size":26, so a new
// text here needs the same length or changed rows there.
const std::string installer = "MZ pretend installer bytes";

// Swaps the first match. A search text that is not found fails the test, because the unchanged
// manifest would otherwise be checked without anybody noticing. EXPECT is used since ASSERT
// returns without a value and does not compile in a function that returns a string.
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace (at, from.size(), to);
}

// The members are initialised in the order they are declared: the key text needs the signer, and
// the manifest needs the hash. Moving one of them above what it uses would read an object that
// does not exist yet.
class UpdateManifestTest : public ::testing::Test
{
protected:
    tvx::test::TestSigner signer;
    const std::string key = signer.publicKeyText();
    const std::string hash = tvx::sha256Hex (installer.data(), installer.size());
    const std::string manifestText = "{\"product\":\"TessavoxPro\",\"version\":\"1.2.0\",\"channel\":\"stable\","
                                     "\"file\":\"TessavoxPro-Setup-1.2.0.exe\",\"sha256\":\""
                                     + hash + "\","
                                              "\"released\":\"2024-05-01\",\"size\":"
                                     + std::to_string (installer.size()) + ","
                                                                           "\"rollback_from\":[\"1.1.3\",\"1.1.4\"]}";

    /** Signs the text with the test key and verifies it. */
    std::string signAndVerify (const std::string& text, tvx::UpdateManifest& out) const
    {
        return tvx::verifyUpdateManifest (text, signer.sign (text), key, out);
    }

    // Makes a record with values that no manifest in these tests contains. If they are still there
    // after a call, the call has not written to the record.
    static tvx::UpdateManifest sentinel()
    {
        tvx::UpdateManifest m;
        m.product = "untouched";
        m.size = 77;
        return m;
    }

    // The version is compared as well: the sentinel leaves it empty, so a record that was filled
    // in part is noticed.
    static bool isSentinel (const tvx::UpdateManifest& m) { return m.product == "untouched" && m.size == 77 && m.version.empty(); }
};

TEST_F (UpdateManifestTest, SignedManifestIsAcceptedAndRead)
{
    tvx::UpdateManifest m;
    // An ASSERT, because the field checks below mean nothing if the manifest was refused.
    ASSERT_EQ (signAndVerify (manifestText, m), "");

    EXPECT_EQ (m.product, "TessavoxPro");
    EXPECT_EQ (m.version, "1.2.0");
    EXPECT_EQ (m.channel, "stable");
    EXPECT_EQ (m.file, "TessavoxPro-Setup-1.2.0.exe");
    EXPECT_EQ (m.sha256, hash);
    EXPECT_EQ (m.released, "2024-05-01");
    EXPECT_EQ (m.size, std::int64_t (installer.size()));
    EXPECT_EQ (m.rollback_from, (std::vector<std::string> { "1.1.3", "1.1.4" }));
}

TEST_F (UpdateManifestTest, MemberOrderDoesNotMatter)
{
    // The same members and values as in the fixture, in another order. The two texts differ and so
    // do their signatures, which is why each is signed for itself.
    const std::string reordered = "{\"size\":" + std::to_string (installer.size()) + ",\"rollback_from\":[\"1.1.3\",\"1.1.4\"],"
                                                                                     "\"sha256\":\""
                                  + hash + "\",\"released\":\"2024-05-01\",\"file\":\"TessavoxPro-Setup-1.2.0.exe\","
                                           "\"channel\":\"stable\",\"version\":\"1.2.0\",\"product\":\"TessavoxPro\"}";
    tvx::UpdateManifest a, b;
    ASSERT_EQ (signAndVerify (manifestText, a), "");
    ASSERT_EQ (signAndVerify (reordered, b), "");

    EXPECT_EQ (a.product, b.product);
    EXPECT_EQ (a.version, b.version);
    EXPECT_EQ (a.channel, b.channel);
    EXPECT_EQ (a.file, b.file);
    EXPECT_EQ (a.sha256, b.sha256);
    EXPECT_EQ (a.released, b.released);
    EXPECT_EQ (a.size, b.size);
    EXPECT_EQ (a.rollback_from, b.rollback_from);
}

TEST_F (UpdateManifestTest, AnyChangedByteOfTheManifestFailsTheSignature)
{
    // Covers every field, the installer hash included, and white space inside values.
    const auto signature = signer.sign (manifestText);

    for (std::size_t i = 0; i < manifestText.size(); ++i)
    {
        // Flipping the lowest bit gives a near miss, for example 1 becomes 0 in a version number.
        // The blank is the second try, as white space is what a tolerant reader might skip.
        for (char replacement : { char (manifestText[i] ^ 0x01), ' ' })
        {
            // Putting the same character back would leave the text valid, and the check below
            // would fail wrongly.
            if (replacement == manifestText[i])
                continue;

            auto changed = manifestText;
            changed[i] = replacement;
            auto m = sentinel();
            ASSERT_EQ (tvx::verifyUpdateManifest (changed, signature, key, m), signatureInvalid) << "byte " << i;
            ASSERT_TRUE (isSentinel (m)) << "byte " << i;
        }
    }

    auto m = sentinel();
    // The signature covers the exact length too: one blank more at the end or one byte less at the
    // front is enough to break it.
    EXPECT_EQ (tvx::verifyUpdateManifest (manifestText + " ", signature, key, m), signatureInvalid);
    EXPECT_EQ (tvx::verifyUpdateManifest (manifestText.substr (1), signature, key, m), signatureInvalid);
    EXPECT_TRUE (isSentinel (m));
}

TEST_F (UpdateManifestTest, AnyChangedSignatureFails)
{
    const auto signature = signer.signatureBytes (manifestText);

    // Walks through all 512 bits of the signature. Bit 13, for example, is byte 1 with the mask
    // 0x20.
    for (std::size_t bit = 0; bit < signature.size() * 8; ++bit)
    {
        auto changed = signature;
        changed[bit / 8] ^= std::uint8_t (1u << (bit % 8));
        auto m = sentinel();
        ASSERT_EQ (tvx::verifyUpdateManifest (manifestText, tvx::test::toBase64 (changed), key, m), signatureInvalid) << "bit " << bit;
        ASSERT_TRUE (isSentinel (m));
    }

    // Every character of the text up to the last full six bits also counts.
    const auto text = tvx::test::toBase64 (signature);

    // 85 characters of six bits carry 510 of the 512 bits. The next character holds the last two
    // bits and four unused ones, so a change there need not change the signature, and the final
    // two characters are padding.
    for (std::size_t i = 0; i < 85; ++i)
    {
        auto changed = text;
        // The choice between A and B makes sure that the character really changes, even where it
        // is an A already.
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        tvx::UpdateManifest m;
        ASSERT_EQ (tvx::verifyUpdateManifest (manifestText, changed, key, m), signatureInvalid) << "char " << i;
    }
}

TEST_F (UpdateManifestTest, SignatureTextFormatting)
{
    const auto text = signer.sign (manifestText);
    // 64 bytes make 22 groups of four characters, the last one padded with two equal signs. The
    // numbers 76 and 86 below rest on this length.
    ASSERT_EQ (text.size(), 88u);

    std::string wrapped;

    for (std::size_t i = 0; i < text.size(); i += 76)
        wrapped += text.substr (i, 76) + "\r\n";

    tvx::UpdateManifest m;
    EXPECT_EQ (tvx::verifyUpdateManifest (manifestText, wrapped, key, m), "");
    EXPECT_EQ (tvx::verifyUpdateManifest (manifestText, text.substr (0, 86), key, m), ""); // no padding
    EXPECT_EQ (tvx::verifyUpdateManifest (manifestText, "", key, m), signatureInvalid);
    // Padding and line breaks are skipped, so the two copies run together into more than 64 bytes,
    // and the length no longer fits.
    EXPECT_EQ (tvx::verifyUpdateManifest (manifestText, text + "\n" + text, key, m), signatureInvalid); // an extra line
    // The other seed byte gives another key pair, so a sound signature is checked against a key it
    // does not belong to.
    EXPECT_EQ (tvx::verifyUpdateManifest (manifestText, text, tvx::test::TestSigner (0x11).publicKeyText(), m), signatureInvalid);
}

TEST_F (UpdateManifestTest, InstallerHashDecidesAboutTheDownload)
{
    // The signed hash is what a download is compared with; any changed byte of the installer
    // gives another digest, so the installer is refused.
    tvx::UpdateManifest m;
    ASSERT_EQ (signAndVerify (manifestText, m), "");

    for (std::size_t i = 0; i < installer.size(); ++i)
    {
        auto changed = installer;
        // For a letter this changes the case, for example M becomes m, so a small change in the
        // file has to show in the digest.
        changed[i] ^= 0x20;
        EXPECT_NE (tvx::sha256Hex (changed.data(), changed.size()), m.sha256) << "byte " << i;
    }

    EXPECT_EQ (tvx::sha256Hex (installer.data(), installer.size()), m.sha256);
}

TEST_F (UpdateManifestTest, FieldChecks)
{
    // The text in "from" is replaced by "to" in the good manifest, and "expected" is the status
    // after signing the result. An empty status means that the change is accepted.
    struct Case
    {
        std::string from, to, expected;
    };

    const std::string upperHash = [this]
    {
        auto h = hash;
        // The cast to unsigned char is what std::toupper requires, as a negative char would be
        // undefined behaviour. Digits stay as they are.
        for (auto& c : h)
            c = static_cast<char> (std::toupper (static_cast<unsigned char> (c)));
        return h;
    }();

    const std::vector<Case> table = {
        // Product: exact, case-sensitive, present.
        { "\"product\":\"TessavoxPro\"", "\"product\":\"tessavoxpro\"", otherProduct },
        { "\"product\":\"TessavoxPro\"", "\"product\":\"TessavoxPro \"", otherProduct },
        { "\"product\":\"TessavoxPro\"", "\"producer\":\"TessavoxPro\"", otherProduct },
        { "\"product\":\"TessavoxPro\"", "\"product\":1", otherProduct },
        { "\"product\":\"TessavoxPro\"", "\"x\":{\"product\":\"TessavoxPro\"}", otherProduct },
        { "\"product\":\"TessavoxPro\"", "\"product\":\"Tessavox\\u0050ro\"", "" },
        // Version syntax and range.
        { "\"version\":\"1.2.0\"", "\"version\":\"1.2.3-beta\"", invalidVersion },
        { "\"version\":\"1.2.0\"", "\"version\":\"1.2\"", invalidVersion },
        { "\"version\":\"1.2.0\"", "\"version\":\"\"", invalidVersion },
        { "\"version\":\"1.2.0\"", "\"version\":1.2", invalidVersion },
        { "\"version\":\"1.2.0\"", "\"version\":\"99999999999999999999.0.0\"", invalidVersion },
        { "\"version\":\"1.2.0\"", "\"version\":\"1.2.3-rc.0\"", "" },
        // Size and hash.
        { "\"size\":26", "\"size\":0", incomplete },
        { "\"size\":26", "\"size\":-26", incomplete },
        { "\"size\":26", "\"size\":\"26\"", incomplete },
        { "\"size\":26", "\"size\":-", incomplete },
        { "\"size\":26", "\"size\":99999999999999999999", incomplete },
        { "\"size\":26", "\"size\": 26", incomplete },
        { "\"size\":26", "\"length\":26", incomplete },
        { "\"size\":26", "\"size\":26.9", "" },
        { hash, hash.substr (1), incomplete },
        { hash, hash + "0", incomplete },
        { hash, upperHash, "" }, // passes here, never matches a computed digest
        // File name: a plain installer name, nothing that can leave the folder.
        { "TessavoxPro-Setup-1.2.0.exe", "a.exe", "" },
        { "TessavoxPro-Setup-1.2.0.exe", ".exe", invalidFileName },
        { "TessavoxPro-Setup-1.2.0.exe", "Setup.EXE", invalidFileName },
        { "TessavoxPro-Setup-1.2.0.exe", "setup 1.exe", invalidFileName },
        { "TessavoxPro-Setup-1.2.0.exe", "..\\\\setup.exe", invalidFileName },
        { "TessavoxPro-Setup-1.2.0.exe", "../setup.exe", invalidFileName },
        { "TessavoxPro-Setup-1.2.0.exe", "C:setup.exe", invalidFileName },
        { "TessavoxPro-Setup-1.2.0.exe", "Setup\\u00e4.exe", invalidFileName },
        { "TessavoxPro-Setup-1.2.0.exe", "Setup.exe.txt", invalidFileName },
        { "\"file\":\"TessavoxPro-Setup-1.2.0.exe\",", "", invalidFileName },
        // Free fields never reject.
        { "\"channel\":\"stable\"", "\"channel\":{\"a\":[1,2]}", "" },
        { "\"released\":\"2024-05-01\"", "\"released\":\"\\u0000\\\\\\\"\"", "" },
        { "[\"1.1.3\",\"1.1.4\"]", "7", "" },
        { "[\"1.1.3\",\"1.1.4\"]", "[\"x\",{\"y\":\"]\"}]", "" },
        // Layout: a blank after the colon hides the member; a raw line break cannot be
        // carried in the manifest file.
        { "\"product\":\"TessavoxPro\"", "\"product\": \"TessavoxPro\"", otherProduct },
        { "\"channel\":\"stable\"", "\"channel\":\"sta\nble\"", incomplete },
        { "\"rollback_from\"", "\r\n\"rollback_from\"", incomplete },
    };

    for (const auto& c : table)
    {
        // The replacement comes before signing. The other way round, the rows would end at the
        // signature and never reach the check they are meant for.
        const auto text = replaced (manifestText, c.from, c.to);
        tvx::UpdateManifest m;
        EXPECT_EQ (signAndVerify (text, m), c.expected) << text;
    }
}

TEST_F (UpdateManifestTest, BlanksAfterColonsHideEveryMember)
{
    auto text = manifestText;

    // Inserts the blank behind the colon and goes on searching after it, so "size":26 becomes
    // "size": 26. Starting at at + 3 steps over the quote, the colon and the new blank.
    for (auto at = text.find ("\":"); at != std::string::npos; at = text.find ("\":", at + 3))
        text.insert (at + 2, " ");

    tvx::UpdateManifest m;
    // With no member readable, the product check is the first one to refuse. The signature was
    // good, so the record is written, and what is checked of it below is empty or zero.
    EXPECT_EQ (signAndVerify (text, m), otherProduct);
    EXPECT_EQ (m.product, "");
    EXPECT_EQ (m.version, "");
    EXPECT_EQ (m.size, 0);
    EXPECT_TRUE (m.rollback_from.empty());
}

TEST_F (UpdateManifestTest, TruncatedJsonIsRejected)
{
    const auto signature = signer.sign (manifestText);
    // Position of the comma before the size member. A cut at this length or shorter contains no
    // size at all.
    const auto sizeMember = manifestText.find (",\"size\":");

    for (std::size_t length = 0; length < manifestText.size(); ++length)
    {
        const auto cut = manifestText.substr (0, length);
        tvx::UpdateManifest m;

        // Cut on the way (file or transfer): the signature no longer fits.
        EXPECT_EQ (tvx::verifyUpdateManifest (cut, signature, key, m), signatureInvalid) << length;

        // Cut before signing: whatever is read is signed, and without all required members it
        // is refused.
        const auto result = signAndVerify (cut, m);
        // Nothing is asserted for longer cuts, because they may still hold a usable number: 26 cut
        // to 2 is a positive size too.
        if (length <= sizeMember)
            EXPECT_NE (result, "") << cut;
    }
}

TEST_F (UpdateManifestTest, RecordHoldsWhatWasReadBeforeAFailure)
{
    // Starts from the sentinel to show that its old product and size are overwritten although the
    // manifest is refused in the end.
    auto m = sentinel();
    EXPECT_EQ (signAndVerify (replaced (manifestText, "\"1.2.0\"", "\"1.2\""), m), invalidVersion);
    EXPECT_EQ (m.product, "TessavoxPro");
    EXPECT_EQ (m.version, "1.2");
    // The file and the size stand behind the version in the text and are filled in all the same,
    // so reading is finished before the version is judged.
    EXPECT_EQ (m.file, "TessavoxPro-Setup-1.2.0.exe");
    EXPECT_EQ (m.size, std::int64_t (installer.size()));

    // Members missing from a valid signed text overwrite what the record held before.
    m.channel = "old";
    m.rollback_from = { "old" };
    // The product is right, so the check goes on to the version, which is missing and read as
    // empty. This is why the status names the version and not the product.
    EXPECT_EQ (signAndVerify ("{\"product\":\"TessavoxPro\"}", m), invalidVersion);
    EXPECT_EQ (m.channel, "");
    EXPECT_TRUE (m.rollback_from.empty());
    EXPECT_EQ (m.size, 0);
}

TEST_F (UpdateManifestTest, RollbackList)
{
    // Reading keeps the strings found up to the first thing that does not fit. A damaged list
    // never makes the manifest fail; it just ends earlier or stays empty.
    const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        { "[\"1.1.3\",\"1.1.4\"]", { "1.1.3", "1.1.4" } },
        { "[]", {} },
        { "[\"1.1.3\"]", { "1.1.3" } },
        { "[\"a\",1,\"b\"]", { "a" } }, // a non-string element ends the list
        { "[\"a\", \"b\"]", { "a" } }, // so does a blank
        { "[\"a\\u0031\",\"b\"]", { "a1", "b" } },
        { "\"1.1.3\"", {} }, // not an array
        { "[\"a\",", { "a" } }, // cut short at the end of the text
        { "[\"a", {} },
    };

    for (const auto& [value, expected] : table)
    {
        // Last member, so a cut-short list really ends the text.
        auto text = replaced (manifestText, ",\"rollback_from\":[\"1.1.3\",\"1.1.4\"]}", "");
        text += ",\"rollback_from\":" + value;
        // The removed part included the closing brace. It is put back for a value that is
        // complete; the two cut-short values end in a comma and in the letter a, so their text
        // stops inside the list.
        if (value.back() == ']' || value.back() == '"')
            text += "}";

        tvx::UpdateManifest m;
        EXPECT_EQ (signAndVerify (text, m), "") << text;
        EXPECT_EQ (m.rollback_from, expected) << text;
    }
}

TEST (UpdatePublicKey, IsEmptyOrA32ByteKey)
{
    // Empty: a development build without updates. Otherwise the key every manifest is
    // checked against in both programs.
    const auto key = tvx::account::updatePublicKey;

    if (key.empty())
    {
        // The text is properly signed, so it is the empty key that has to cause the refusal.
        tvx::UpdateManifest m;
        EXPECT_EQ (tvx::verifyUpdateManifest ("{}", tvx::test::TestSigner().sign ("{}"), key, m), signatureInvalid);
    }
    else
    {
        // 32 bytes make 44 base64 characters with padding. The length shows that the key carries
        // no line break or blank, and decoding with false shows that it uses the alphabet with +
        // and /.
        EXPECT_EQ (key.size(), 44u);
        EXPECT_EQ (tvx::base64Decode (key, false).size(), 32u);
    }
}

TEST_F (UpdateManifestTest, WithoutAKeyNothingIsAccepted)
{
    tvx::UpdateManifest m;
    // The manifest and its signature are the pair that is accepted with the test key, so the
    // missing key is the one difference.
    EXPECT_EQ (tvx::verifyUpdateManifest (manifestText, signer.sign (manifestText), "", m), signatureInvalid);
}
} // namespace
