/*
 * Tests how the runtime secret is obtained: read from an enciphered file, taken over from a legacy
 * bitmap that hides it in its pixels, or newly made when neither exists. Two helpers build such
 * bitmaps byte by byte, and the migration tests place them in the data directory before asking for
 * the secret. The fixture gives each test its own directory, recording logger and reader, so files
 * and messages do not carry over. The rules for secret texts and file keys and the BMP decoder are
 * tested directly, the decoder also with cut, altered and random bytes.
 */
#include "system/runtime_secret.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/system_properties.hpp"
#include "system/coupling_cipher.hpp"
#include "system/runtime_secret_image.hpp"
#include "system/system_exceptions.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::system {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Has the 32-character form a file key needs. Tests also encipher and decipher files with it
// themselves, to check the content independently of the reader.
constexpr std::string_view kFileKey = "Tst_runtime_secret_file_key_0042";

// A 24-bit BMP whose pixels hide `text` in the blue channel's lowest bit, 8 pixels a character.
std::string legacyImage(const std::string& text, int width, int height, bool topDown = false) {
    // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored in
    // 16.
    const int rowBytes = ((width * 3 + 3) / 4) * 4;
    std::string bmp(54 + rowBytes * height, '\0');
    // Writes the lowest byte first, as BMP headers require, whatever the byte order of the
    // machine.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        bmp[at] = static_cast<char>(v & 0xFF);
        bmp[at + 1] = static_cast<char>(v >> 8);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<std::uint32_t>(bmp.size()));
    // The pixels start after the 14-byte file header and the 40-byte info header.
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    // A negative height marks rows stored from the top; -1 is written as 0xFFFFFFFF.
    put32(22, static_cast<std::uint32_t>(topDown ? -height : height));
    put16(26, 1);
    put16(28, 24);
    // A fixed seed gives the same image on each run.
    std::mt19937 noise(7);
    for (int i = 0; i < width * height; ++i) {
        const int x = i % width;
        const int y = i / width;
        // Eight pixels carry one character, lowest bit first: 'A' (65) sets the bit in pixels 0
        // and 6 of its group. Pixels beyond the text carry zero bits and so read as NUL
        // characters. An image of 120 x 100 has room for 1500 characters.
        const std::size_t character = static_cast<std::size_t>(i / 8);
        const unsigned code = character < text.size() ? static_cast<unsigned char>(text[character]) : 0;
        const unsigned bit = (code >> (i % 8)) & 1;
        // The text runs from the top left of the picture, but a bottom-up file stores the top row
        // last: with height 100, y = 0 lies in stored row 99.
        const int row = topDown ? y : height - 1 - y;
        const std::size_t at =
            54 + static_cast<std::size_t>(row) * rowBytes + static_cast<std::size_t>(x) * 3;
        // The upper seven bits are noise, as are green and red, so a reader that looks at more
        // than the lowest blue bit gets a wrong text.
        bmp[at] = static_cast<char>((noise() & 0xFE) | bit);  // blue
        bmp[at + 1] = static_cast<char>(noise());
        bmp[at + 2] = static_cast<char>(noise());
    }
    // The legacy file hides its signature.
    bmp[0] = 0x13;
    bmp[1] = 0x37;
    // A caller that passes the result straight to decodeBmp has to put 'B' and 'M' back first.
    return bmp;
}

// The secret sits in a JSON object, in Base64, between white space the reader has to strip, and
// NULs fill the rest. A 32-character secret gives 45 bytes of JSON, 60 of Base64 and 65 with the
// white space. It goes into the JSON unescaped, so it must hold no quote or backslash.
std::string hiddenSecretText(const std::string& secret) {
    std::string text =
        "\n  " + common::control::base64::encode(std::string("{\"SECRET\":\"") + secret + "\"}") + " \t";
    text.resize(SecretReader::LEGACY_TEXT_LENGTH, '\0');
    return text;
}

class SecretReaderTest : public ::testing::Test {
protected:
    // The fixture does not create this directory: write() does, and the first-start test leaves it
    // to getSecret.
    std::string dataPath() const { return dir.path().string() + "/data/"; }
    std::filesystem::path secretFile() const { return dir.path() / "data" / "mervaneE.new.cache"; }
    std::filesystem::path legacyFile() const { return dir.path() / "data" / "mervaneE.cache"; }

    void write(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : logger.records()) out.push_back(r.message);
        return out;
    }
    // Goes through the whole of getSecret each time, so a second call acts like a later start on
    // the same directory.
    std::string secret() {
        return *reader.getSecret(properties, dataPath()).get(KavroStartupProperty::SECRET);
    }

    testing::TemporaryDirectory dir;
    testing::RecordingLogger logger;
    configuration::Properties properties{{"datasource.name", "mervaneE"}};
    // Declared after the logger, which has to exist when the reader is built.
    SecretReader reader{logger, std::string(kFileKey)};
};

TEST(ReaderUtilsTest, CompositionRule) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The literal of the last case is split because the hex escape would otherwise take the
    // following "B1" as further digits.
    const Case cases[] = {
        {"abcDEF123", false},  // letters and digits only
        {"abcDEF!!!", false},  // no digit
        {"abc123!!!", false},  // no upper-case letter
        {"ABC123!!!", false},  // no lower-case letter
        {"aB1!", true},        // length does not matter
        {"aB1~", true},
        {"", false},
        {"\xC3\xA4"
         "B1!",
         false},  // a non-ASCII letter is no lower-case letter
    };
    for (const auto& c : cases) EXPECT_EQ(secret_text::isValidPassword(c.text), c.valid) << c.text;
}

TEST(ReaderUtilsTest, NewSecretsArePrintableValidAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string secret = secret_text::createNewRandomSecretString();
        ASSERT_EQ(secret.size(), 32u);
        // The range leaves out the space and control characters.
        for (char c : secret) ASSERT_TRUE(c >= '!' && c <= '~') << secret;
        EXPECT_TRUE(secret_text::isValidPassword(secret)) << secret;
        seen.insert(secret);
    }
    // A repeated secret would leave the set smaller than the number of rounds.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(SecretReaderFileKeyTest, FormIsThirtyTwoLettersDigitsOrUnderscores) {
    EXPECT_TRUE(SecretReader::isValidFileKey(kFileKey));
    EXPECT_FALSE(SecretReader::isValidFileKey(""));
    EXPECT_FALSE(SecretReader::isValidFileKey(std::string(31, 'a')));
    // The right length of 32 but a character outside the allowed ones; the line above fails on
    // length alone.
    EXPECT_FALSE(SecretReader::isValidFileKey(std::string(31, 'a') + "-"));
}

TEST(SecretReaderFileKeyTest, ReadFromTheSettingsAndRefusedWhenMalformed) {
    configuration::SystemProperties::set(SecretReader::FILE_KEY_SETTING, "too-short");
    EXPECT_THROW(SecretReader::readFileKey(*configuration::MervaneConfigurator::fromProcess()),
                 ConfigurationCheckException);
    configuration::SystemProperties::set(SecretReader::FILE_KEY_SETTING, kFileKey);
    EXPECT_EQ(SecretReader::readFileKey(*configuration::MervaneConfigurator::fromProcess()), kFileKey);
    // The setting belongs to the whole process, so a key left here would reach tests that run
    // later.
    configuration::SystemProperties::remove(SecretReader::FILE_KEY_SETTING);
}

TEST_F(SecretReaderTest, FirstStartCreatesTheFileAndLaterStartsOnlyReadIt) {
    const std::string first = secret();
    EXPECT_THAT(messages(), ElementsAre("No secret file is found, a new secret file will be created."));
    EXPECT_EQ(first.size(), 32u);
    EXPECT_TRUE(secret_text::isValidPassword(first));

    // The file holds nothing but the Base64 of the cipher text, and deciphers to the secret.
    const std::string content = read(secretFile());
    EXPECT_EQ(content.find('\n'), std::string::npos);
    // Deciphering with the file key directly proves the format on disk, not just that the reader
    // understands its own output.
    EXPECT_EQ(coupling_cipher::decryptText(kFileKey, content), first);

    logger.clear();
    // The same value with an empty log shows that the file was read and not made anew.
    EXPECT_EQ(secret(), first);
    EXPECT_TRUE(logger.records().empty());
    // Written through a temporary file that is gone afterwards.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(secretFile().parent_path()), {}), 1);
}

TEST_F(SecretReaderTest, LegacyFileIsMigratedOnceAndDeleted) {
    const std::string legacySecret = "Legacy+Secret=42!abcdefghijKLMNO";
    write(legacyFile(), legacyImage(hiddenSecretText(legacySecret), 120, 100));

    EXPECT_EQ(secret(), legacySecret);
    // The order matters: the new file is reported before the legacy one is deleted, so the secret
    // is not left without a file in between. The first message also appears when there is
    // something to migrate.
    EXPECT_THAT(messages(), ElementsAre("No secret file is found, a new secret file will be created.",
                                        "Old cache file exists - migration will start now.",
                                        "Creating new secret file: " + secretFile().string(),
                                        "Old secret was read and migrated - deleting the existing file: " +
                                            legacyFile().string()));
    EXPECT_FALSE(std::filesystem::exists(legacyFile()));
    EXPECT_EQ(coupling_cipher::decryptText(kFileKey, read(secretFile())), legacySecret);
}

TEST_F(SecretReaderTest, TopDownLegacyImageReadsTheSame) {
    // 12000 x 1 pixels hold the same 1500 characters as 120 x 100. The height is stored as -1, so
    // the decoder has to take its absolute value.
    write(legacyFile(), legacyImage(hiddenSecretText("aB3$aB3$aB3$aB3$aB3$aB3$aB3$aB3$"), 12000, 1, true));
    EXPECT_EQ(secret(), "aB3$aB3$aB3$aB3$aB3$aB3$aB3$aB3$");
}

TEST_F(SecretReaderTest, ExistingFileWinsAndLegacyFileStays) {
    write(secretFile(), coupling_cipher::encryptText(kFileKey, "Current1!secret"));
    // Not an image at all, so any attempt to migrate it would fail the test.
    write(legacyFile(), "whatever");
    EXPECT_EQ(secret(), "Current1!secret");
    EXPECT_TRUE(std::filesystem::exists(legacyFile()));
}

TEST_F(SecretReaderTest, DataPathWithoutTrailingSeparatorStillPointsInside) {
    // Plain joining would give "datamervaneE.new.cache" beside the directory instead of a file in
    // it.
    const auto path = reader.getSecretFileLocation(properties, (dir.path() / "data").string());
    EXPECT_EQ(path, secretFile());
}

TEST_F(SecretReaderTest, MissingSettingsAreAConfigurationError) {
    const std::string expected =
        "The configuration is not valid. At least one of the following required properties is not set: "
        "program.data.path / datasource.name";
    try {
        // Only the name is missing here and only the path in the last check; the message lists
        // both settings either way.
        reader.getSecret({}, dataPath());
        FAIL();
    } catch (const ConfigurationCheckException& e) {
        EXPECT_EQ(e.getMessage(), expected);
    }
    EXPECT_THROW(reader.getSecret(properties, ""), ConfigurationCheckException);
}

TEST_F(SecretReaderTest, FileOfAnotherKeyOrGarbageDoesNotDecipher) {
    // This key is well formed too, so the failure comes from the key not matching rather than from
    // its form.
    write(secretFile(), coupling_cipher::encryptText("Another_key_of_32_characters_abc", "Current1!secret"));
    EXPECT_ANY_THROW(secret());
    write(secretFile(), "not base64 at all");
    EXPECT_ANY_THROW(secret());
}

TEST_F(SecretReaderTest, UnwritableDirectoryGivesTheCreateMessage) {
    // A regular file in the directory's place makes creation fail even for a user whom permission
    // bits would not stop.
    write(dir.path() / "blocker", "a file where the data directory should be");
    try {
        reader.getSecret(properties, (dir.path() / "blocker").string() + "/");
        FAIL();
    } catch (const ConfigurationCheckException& e) {
        EXPECT_THAT(e.getMessage(), HasSubstr("Could not create the file: "));
        EXPECT_THAT(e.getMessage(), HasSubstr(" - reason: "));
    }
}

TEST_F(SecretReaderTest, DamagedLegacyFilesStopTheStart) {
    const std::string valid = legacyImage(hiddenSecretText("aB3$aB3$aB3$aB3$aB3$aB3$aB3$aB3$"), 120, 100);
    struct Case {
        std::string name;
        std::string bytes;
        std::string message;  // start of the message, empty when not fixed
    };
    std::string zeroWidth = valid;
    // Bytes 18 to 21 are the width field of the header.
    zeroWidth[18] = zeroWidth[19] = zeroWidth[20] = zeroWidth[21] = 0;
    // The header survives whole and still promises 36000 bytes of pixels, of which 1946 are left.
    std::string truncated = valid.substr(0, 2000);
    std::string unsupported = valid;
    unsupported[28] = 7;  // bits per pixel
    // '*' is not in the Base64 alphabet, and 1500 of them fill the image to its last pixel.
    std::string notBase64 = legacyImage(std::string(1500, '*'), 120, 100);
    std::string noSecret = legacyImage(
        [] {
            // Valid Base64 and valid JSON, so only the lookup of the member can fail.
            std::string t = common::control::base64::encode(std::string("{\"OTHER\":1}"));
            t.resize(1500, '\0');
            return t;
        }(),
        120, 100);
    // The 100 x 100 image is well formed but has room for only 1250 characters. Where the message
    // is empty, just the exception type is checked.
    const Case cases[] = {
        {"one byte", "B", "Invalid DB cache file. Please delete, try to reinstall and retry. "},
        {"zero width", zeroWidth, "Invalid DB cache file. Please delete, try to reinstall and retry. "},
        {"unsupported", unsupported, "Invalid DB cache file. Please delete, try to reinstall and retry. "},
        {"truncated pixels", truncated, "It was not possible to write data to the property store: "},
        {"too few pixels", legacyImage("", 100, 100), ""},
        {"hidden text not base64", notBase64, ""},
        {"no secret member", noSecret, ""},
    };
    for (const auto& c : cases) {
        // Replaces the file of the case before, which is still there because a failed migration
        // must not delete it.
        write(legacyFile(), c.bytes);
        try {
            reader.getSecret(properties, dataPath());
            ADD_FAILURE() << c.name;
        } catch (const ConfigurationCheckException& e) {
            if (!c.message.empty()) {
                EXPECT_THAT(e.getMessage(), ::testing::StartsWith(c.message)) << c.name;
            }
        }
        // A file left by a failed migration would be taken as the current secret by the next
        // start, and by the next case here.
        EXPECT_FALSE(std::filesystem::exists(secretFile())) << c.name;
        EXPECT_TRUE(std::filesystem::exists(legacyFile())) << c.name;
    }
}

TEST(BmpDecoderTest, MalformedInputIsRefusedNeverOverread) {
    const std::string valid = legacyImage("hello", 40, 40);
    std::string bytes = valid;
    bytes[0] = 'B';
    bytes[1] = 'M';
    std::mt19937 random(1234);
    auto tryDecode = [](const std::string& b) {
        try {
            // Either the decoder returns an image or it throws BmpFormatError; any other exception
            // escapes and fails the test.
            auto image = decodeBmp({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
            // Widened before multiplying, since an altered header can claim sizes whose product
            // does not fit in 32 bits.
            EXPECT_EQ(image.pixels.size(), std::size_t(image.width) * image.height);
        } catch (const BmpFormatError&) {
        }
    };
    // Cuts the file within the header as well as within the pixels.
    for (std::size_t length = 0; length < bytes.size(); length += 7) tryDecode(bytes.substr(0, length));
    for (int round = 0; round < 2000; ++round) {
        std::string mutated = bytes;
        for (int flips = 0; flips < 4; ++flips) {
            // Positions 0 to 63 cover the 54 header bytes and the first ten pixel bytes, where a
            // change affects sizes, offsets and depth.
            mutated[random() % 64] = static_cast<char>(random());
        }
        tryDecode(mutated);
    }
    for (int round = 0; round < 200; ++round) {
        std::string noise(random() % 300, '\0');
        for (auto& c : noise) c = static_cast<char>(random());
        // With the signature in place the noise gets past that first check and is read as header
        // fields.
        if (noise.size() >= 2) noise[0] = 'B', noise[1] = 'M';
        tryDecode(noise);
    }
}

TEST(BmpDecoderTest, PalettedImagePixelsComeFromThePalette) {
    // 8-bit, 2x1, palette of two colours.
    std::string bmp(54 + 8 + 4, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The pixels start at 62, after the headers and two palette entries of four bytes each.
    bmp[10] = 54 + 8;
    bmp[14] = 40;
    bmp[18] = 2;
    bmp[22] = 1;
    bmp[26] = 1;
    bmp[28] = 8;
    // The number of palette colours in use.
    bmp[46] = 2;
    // Each entry is blue, green, red and a reserved byte.
    const unsigned char palette[] = {0x01, 0x02, 0x03, 0, 0x10, 0x20, 0x30, 0};
    for (int i = 0; i < 8; ++i) bmp[54 + i] = static_cast<char>(palette[i]);
    // The left pixel uses entry 1 and the right one entry 0, so a decoder that ignored the indices
    // would swap the colours. Two more bytes pad the row to four.
    bmp[62] = 1;
    bmp[63] = 0;
    const auto image = decodeBmp({reinterpret_cast<const std::uint8_t*>(bmp.data()), bmp.size()});
    ASSERT_EQ(image.width, 2u);
    // Entry 1 holds 10 20 30 as blue, green, red, which gives red 30, green 20, blue 10 below an
    // alpha of FF; the reserved zero is not taken as alpha.
    EXPECT_EQ(image.at(0, 0), 0xFF302010u);
    EXPECT_EQ(image.at(1, 0), 0xFF030201u);
}

}  // namespace
}  // namespace mervane::system
