/*
 * Tests the path from a feed's text to a release that may be installed: strict decoding, signature
 * check, system requirement and the choice of the newest build. Keys makes a fresh key pair and
 * signed releases, which the tests then change one field at a time to see what breaks. The
 * signature and Base64 tests come first because the feed rests on both.
 */
#include "core/foundation/base64.h"
#include "core/foundation/error.h"
#include "core/updates/update_feed.h"
#include "core/updates/updates.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tesset;

namespace {

std::string fromHex(std::string_view hex) {
    std::string out;
    // Takes two digits at a time, so "d75a" gives the bytes D7 and 5A. A single digit left at the
    // end is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// 64 hex digits, the length of a SHA-256 digest. The capitals matter: a later case replaces them
// with small letters and expects the signature to hold.
const std::string digest = "AB" + std::string(62, '0');

struct Keys {
    Ed25519::PrivateKey privateKey = Ed25519::PrivateKey::generate();
    // Has to stay below privateKey, because members are initialised in order and this one is
    // computed from it.
    Ed25519::PublicKey publicKey = privateKey.publicKey();

    UpdateRelease release(std::string version, int64_t build, std::string minimumSystem = "14") const {
        UpdateRelease made{version, build, IsoDate::fromUnix(1738314000), minimumSystem,
                           "https://example.com/Mivane-" + version + ".zip", 987, digest, "", "Notes"};
        // Signed after the other fields are filled in. A test that later changes the version,
        // build, length or digest makes the signature invalid unless it signs again.
        made.signature = Updates::sign(made.version, made.build, made.length, made.sha256, privateKey);
        return made;
    }
};

}  // namespace

TEST(Ed25519Test, RfcVectorOneVerifiesAndSignsTheSame) {
    auto privateKey = Ed25519::PrivateKey::fromRaw(fromHex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f"));
    ASSERT_TRUE(privateKey);
    auto publicKey = Ed25519::PublicKey::fromRaw(fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    ASSERT_TRUE(publicKey);
    EXPECT_EQ(privateKey->publicKey(), *publicKey);
    std::string signature = fromHex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    // Ed25519 signing uses no random numbers, so the same key and message give the same bytes and
    // can be compared directly.
    EXPECT_EQ(Ed25519::sign(*privateKey, ""), signature);
    EXPECT_TRUE(Ed25519::isValidSignature(*publicKey, signature, ""));
    EXPECT_FALSE(Ed25519::isValidSignature(*publicKey, signature, "x"));
    // A signature of 63 bytes is answered with false, and a key of 31 bytes with no key at all;
    // wrong lengths don't throw.
    EXPECT_FALSE(Ed25519::isValidSignature(*publicKey, signature.substr(1), ""));
    EXPECT_FALSE(Ed25519::PublicKey::fromRaw(std::string(31, 'a')));
}

TEST(Base64Test, StrictDecoding) {
    EXPECT_EQ(Base64::encode("f"), "Zg==");
    EXPECT_EQ(Base64::encode("fo"), "Zm8=");
    EXPECT_EQ(Base64::encode("foo"), "Zm9v");
    EXPECT_EQ(Base64::decode("Zm9vYg=="), "foob");
    EXPECT_EQ(Base64::decode(""), "");
    // Refused: missing or surplus padding, line breaks and spaces, padding before the end, and "-"
    // from the URL alphabet. The signature cases further down rely on this strictness.
    for (const char* bad : {"Zm9", "Zm9v\n", "Zm 9v", "Zm=v", "=Zm9", "Zm9-", "Zg===", "Z==="}) {
        EXPECT_FALSE(Base64::decode(bad)) << bad;
    }
}

TEST(UpdateReleaseTest, SignedTextIsExact) {
    // The digest is put in small letters, while the other values go in as they are, including a
    // minus sign and non-ASCII letters. A change to this layout would make existing signatures
    // fail.
    EXPECT_EQ(UpdateRelease::signedText("2.4", 240, 987, "ABcd"), "tesset-update:v1;version=2.4;build=240;length=987;sha256=abcd");
    EXPECT_EQ(UpdateRelease::signedText("é", -3, 0, ""), "tesset-update:v1;version=é;build=-3;length=0;sha256=");
}

TEST(UpdateReleaseTest, SignatureCoversVersionBuildLengthDigestOnly) {
    Keys keys;
    const UpdateRelease signedRelease = keys.release("2.4.1", 241);
    EXPECT_TRUE(Updates::isSigned(signedRelease, keys.publicKey));
    struct Case {
        const char* name;
        std::function<void(UpdateRelease&)> change;
        bool stillSigned;
    };
    // The signed text holds four fields, so notes, date, url and minimumSystem can change without
    // a new signature. The digest's letters may change case because signing lowers them, but its
    // digits may not.
    std::vector<Case> cases{
        {"notes", [](UpdateRelease& r) { r.notes = "other"; }, true},
        {"date", [](UpdateRelease& r) { r.date += std::chrono::seconds(5); }, true},
        {"url", [](UpdateRelease& r) { r.url = "https://elsewhere.example/x.zip"; }, true},
        {"minimumSystem", [](UpdateRelease& r) { r.minimumSystem = "99"; }, true},
        {"upper-case digest", [](UpdateRelease& r) { r.sha256 = "ab" + std::string(62, '0'); }, true},
        {"version", [](UpdateRelease& r) { r.version = "2.4.2"; }, false},
        {"build", [](UpdateRelease& r) { r.build = 242; }, false},
        {"length", [](UpdateRelease& r) { r.length = 988; }, false},
        {"sha256", [](UpdateRelease& r) { r.sha256 = "ac" + std::string(62, '0'); }, false},
        {"space in signature", [](UpdateRelease& r) { r.signature.insert(10, " "); }, false},
        {"line break in signature", [](UpdateRelease& r) { r.signature.insert(10, "\n"); }, false},
        {"not Base64", [](UpdateRelease& r) { r.signature = "!!!!"; }, false},
    };
    for (const auto& c : cases) {
        // A new copy for each case keeps one change from leaking into the next.
        UpdateRelease changed = signedRelease;
        c.change(changed);
        EXPECT_EQ(Updates::isSigned(changed, keys.publicKey), c.stillSigned) << c.name;
    }
    Keys other;
    EXPECT_FALSE(Updates::isSigned(signedRelease, other.publicKey));
}

TEST(UpdateFeedTest, RunsOnSystem) {
    struct Case {
        const char* minimum;
        SystemVersion system;
        bool runs;
    };
    // Parts that aren't numbers are dropped and the later ones move up: "14.x.3" means 14.3, so
    // 14.3.0 runs it and 14.2.9 doesn't. Signed numbers count, "+-14" doesn't, and a fourth part
    // is ignored. A part too large to read is dropped as well, so the last text asks for 1. With
    // no readable part there is no requirement.
    for (const auto& c : std::vector<Case>{
             {"", {0, 0, 0}, true},          {"abc", {0, 0, 0}, true},      {"14", {14, 0, 0}, true},
             {"14.5", {14, 4, 9}, false},    {"15.0.1", {15, 0, 0}, false}, {"14.x.3", {14, 3, 0}, true},
             {"14.x.3", {14, 2, 9}, false},  {"14..2", {14, 2, 0}, true},   {"14..2", {14, 1, 0}, false},
             {"+14.-1", {14, 0, 0}, true},   {"+-14", {0, 0, 0}, true},     {"14.2.1.9", {14, 2, 1}, true},
             {"99999999999999999999.1", {1, 0, 0}, true},
         }) {
        EXPECT_EQ(UpdateFeed::runs(c.minimum, c.system), c.runs) << c.minimum;
    }
}

TEST(UpdateFeedTest, ChoosesTheNewestSignedFittingBuild) {
    Keys keys;
    auto forged = keys.release("9", 900);
    // The signature is well formed and covers the same values, but comes from another key pair.
    forged.signature = Keys().release("9", 900).signature;
    auto malformed = keys.release("8", 800);
    malformed.signature = "not base64";
    auto firstOfEqual = keys.release("3.0", 300);
    auto secondOfEqual = keys.release("3.0b", 300);
    auto tooNew = keys.release("5", 500, "99");
    auto same = keys.release("1", 100);
    auto lower = keys.release("2", 200);
    const SystemVersion system{15, 1, 0};

    UpdateFeed feed{{same, lower, forged, malformed, tooNew, firstOfEqual, secondOfEqual}};
    // Builds 900 and 800 fall out by signature and 500 by system, since 15.1 is below 99. Of the
    // two with build 300 the earlier in the feed wins.
    EXPECT_EQ(feed.newest(100, system, keys.publicKey), firstOfEqual);
    EXPECT_EQ((UpdateFeed{{forged, lower}}.newest(100, system, keys.publicKey)), lower);
    // The build has to be higher than the current one: 100 isn't offered to build 100, but is to
    // build 99.
    EXPECT_EQ(UpdateFeed{{same}}.newest(100, system, keys.publicKey), std::nullopt);
    EXPECT_EQ(UpdateFeed{{same}}.newest(99, system, keys.publicKey), same);
    EXPECT_EQ(UpdateFeed{}.newest(0, system, keys.publicKey), std::nullopt);
}

TEST(UpdateFeedTest, EncodesAndDecodesBack) {
    Keys keys;
    UpdateFeed feed{{keys.release("2.4.1", 241), keys.release("3", 300)}};
    // Changed after signing, which is harmless because notes aren't signed. The text needs
    // escaping for its line break and quotes, so the round trip below tests that too.
    feed.releases[1].notes = "Line one\nand \"two\" / é";
    std::string text = feed.encode();
    EXPECT_NE(text.find("\"url\": \"https://example.com/Mivane-2.4.1.zip\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"date\": \"2025-01-31T09:00:00Z\""), std::string::npos) << text;
    // Keys are written in alphabetical order, not in the order of the fields.
    EXPECT_LT(text.find("\"build\""), text.find("\"date\""));
    EXPECT_EQ(UpdateFeed::decode(text), feed);
    EXPECT_EQ(UpdateFeed::decode(R"({"releases": []})"), UpdateFeed{});
}

TEST(UpdateFeedTest, StrictReading) {
    Keys keys;
    nlohmann::json good = nlohmann::json::parse(UpdateFeed{{keys.release("1", 1)}}.encode());
    // Starts from the encoder's own valid output and changes one thing in the first release, so a
    // refusal can only come from that change.
    auto variant = [&](const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json copy = good;
        change(copy["releases"][0]);
        return copy.dump();
    };
    // Unknown keys are ignored, so a feed may gain fields without breaking this reader.
    EXPECT_EQ(UpdateFeed::decode(variant([](nlohmann::json& r) { r["extra"] = 1; })).releases.size(), 1u);
    // A whole number written as 2.0 is accepted as 2, while 2.5 is refused below.
    EXPECT_EQ(UpdateFeed::decode(variant([](nlohmann::json& r) { r["build"] = 2.0; })).releases[0].build, 2);
    // The offset is applied: 10:00 at +01:00 is the same moment as 09:00 UTC.
    EXPECT_EQ(UpdateFeed::decode(variant([](nlohmann::json& r) { r["date"] = "2025-01-31T10:00:00+01:00"; })).releases[0].date,
              IsoDate::fromUnix(1738314000));
    // One bad release makes the whole decoding throw; the reader doesn't skip it and return the
    // rest. The length is 2^64 - 1, more than a signed 64-bit number holds, and is refused instead
    // of wrapping to -1.
    std::vector<std::pair<const char*, std::string>> bad{
        {"no releases", "{}"},
        {"not JSON", "<html>"},
        {"releases not a list", R"({"releases": {}})"},
        {"missing key", variant([](nlohmann::json& r) { r.erase("notes"); })},
        {"build as text", variant([](nlohmann::json& r) { r["build"] = "240"; })},
        {"fractional build", variant([](nlohmann::json& r) { r["build"] = 2.5; })},
        {"length too large", variant([](nlohmann::json& r) { r["length"] = 18446744073709551615ull; })},
        {"date without zone", variant([](nlohmann::json& r) { r["date"] = "2025-01-31T09:00:00"; })},
        {"relative url", variant([](nlohmann::json& r) { r["url"] = "Mivane.zip"; })},
        {"url with space", variant([](nlohmann::json& r) { r["url"] = "https://a b/"; })},
        {"release not object", R"({"releases": [1]})"},
    };
    for (const auto& [name, text] : bad) EXPECT_THROW(UpdateFeed::decode(text), Error) << name;
}
