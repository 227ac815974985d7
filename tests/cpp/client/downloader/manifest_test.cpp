/*
 * Checks that decode_manifest reads models, their versions and each version's file, filename and
 * checksum from either object or positional array form at any level, and that failures throw a
 * DownloadError of kind ManifestParse. decode_error and expect_single_entry hold the checks the
 * tests share. Rule violations are compared by their whole text, syntax errors only by their
 * prefix and position.
 */
#include "client/downloader/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "client/downloader/download_error.h"

namespace nuv::client::downloader {
namespace {

// The object form of the one version entry the tests expect; the array form lists the same three
// strings in the order file, filename, checksum.
constexpr char kEntry[] = R"({"file": "m/a.nuvmodel", "filename": "a.nuvmodel", "checksum": "ab"})";

// Returns the error's text after checking its kind; if decoding succeeds it records a failure and
// returns an empty string, so the caller's comparison fails as well.
std::string decode_error(const std::string& json) {
  try {
    decode_manifest(json);
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadErrorKind::ManifestParse);
    return error.text();
  }
  ADD_FAILURE() << "decoded: " << json;
  return {};
}

// ASSERT_EQ here returns only from this helper, so a size mismatch skips the remaining checks of
// this call but not the caller's loop.
void expect_single_entry(const Manifest& manifest) {
  ASSERT_EQ(manifest.models.size(), 1u);
  const ManifestModel& model = manifest.models.at("enh");
  ASSERT_EQ(model.versions.size(), 1u);
  const ManifestVersionEntry& entry = model.versions.at("v7");
  EXPECT_EQ(entry.file, "m/a.nuvmodel");
  EXPECT_EQ(entry.filename, "a.nuvmodel");
  EXPECT_EQ(entry.checksum, "ab");
}

TEST(Manifest, ObjectArrayAndMixedFormsDecodeAlike) {
  const std::string array_entry = R"(["m/a.nuvmodel", "a.nuvmodel", "ab"])";
  // The forms are fully object, fully positional, an object manifest with a positional model, and
  // a positional manifest with an object model wrapped in spaces, tabs, CR and LF; each level
  // takes either form on its own.
  const std::string forms[] = {
      std::string(R"({"models": {"enh": {"versions": {"v7": )") + kEntry + "}}}}",
      R"([{"enh": [{"v7": )" + array_entry + "}]}]",
      R"({"models": {"enh": [{"v7": )" + array_entry + "}]}}",
      "\n [ {\"enh\": {\"versions\": {\"v7\": " + std::string(kEntry) + "}}} ]\t\r\n",
  };
  for (const std::string& json : forms) {
    SCOPED_TRACE(json);
    expect_single_entry(decode_manifest(json));
  }
}

TEST(Manifest, UnknownKeysAreSkippedWhateverTheirValue) {
  // Unknown keys sit at every level, and some of their values reuse known names (models inside
  // schema, file inside extra) without being read as fields.
  const std::string json = R"({"schema": [1, {"models": 5}], "models": {"enh": {"x": null, "versions": {"v7":
      {"size": 12.5, "file": "m/a.nuvmodel", "extra": {"file": [true]}, "filename": "a.nuvmodel",
       "checksum": "ab"}}, "y": "z"}}, "z": false})";
  expect_single_entry(decode_manifest(json));
}

TEST(Manifest, RepeatedMapKeysKeepTheLastValue) {
  // The second enh replaces the first whole, so only its versions count: v6 and the last v7, which
  // is kEntry rather than the q entry before it.
  const std::string json = std::string(R"({"models": {"enh": {"versions": {"v7": ["x", "y", "z"]}}, "enh": )") +
                           R"({"versions": {"v6": ["x", "y", "z"], "v7": ["q", "q", "q"], "v7": )" + kEntry + "}}}}";
  const Manifest manifest = decode_manifest(json);
  ASSERT_EQ(manifest.models.at("enh").versions.size(), 2u);
  EXPECT_EQ(manifest.models.at("enh").versions.at("v7").file, "m/a.nuvmodel");
}

TEST(Manifest, RuleViolationsGiveTheirMessagesWithLineAndColumn) {
  struct Case {
    std::string json;
    std::string text;
  };
  // A missing field is reported at the object's closing brace, column 2 for {}; a fourth
  // positional element is reported as trailing characters ending at its closing quote, column 36.
  const Case cases[] = {
      {R"({"models": {"enh": {"versions": {"v7": {"file": "a", "file": "b"}}}}})",
       "duplicate field `file` at line 1 column 59"},
      {"{\"models\": {\"enh\": {\"versions\": {\"v7\": {\"file\": \"a\",\n \"checksum\": \"c\"}}}}}",
       "missing field `filename` at line 2 column 17"},
      {R"({})", "missing field `models` at line 1 column 2"},
      {R"({"models": {"enh": {}}})", "missing field `versions` at line 1 column 21"},
      {R"({"models": {}, "models": {}})", "duplicate field `models` at line 1 column 23"},
      {R"([])", "invalid length 0, expected struct Manifest with 1 element at line 1 column 2"},
      {R"([{"enh": []}])", "invalid length 0, expected struct Model with 1 element at line 1 column 11"},
      {R"([{"enh": [{"v7": ["f", "n"]}]}])",
       "invalid length 2, expected struct ModelMetadata with 3 elements at line 1 column 27"},
      {R"([{"enh": [{"v7": ["f", "n", "c", "d"]}]}])", "trailing characters at line 1 column 36"},
      {R"("models")", "invalid type: string \"models\", expected struct Manifest at line 1 column 8"},
      {R"({"models": []})", "invalid type: sequence, expected a map at line 1 column 12"},
      {R"({"models": {"enh": 7}})", "invalid type: integer `7`, expected struct Model at line 1 column 20"},
      {R"({"models": {"enh": {"versions": {"v7": null}}}})",
       "invalid type: null, expected struct ModelMetadata at line 1 column 43"},
      {R"([{"enh": [{"v7": ["f", 1.5, "c"]}]}])",
       "invalid type: floating point `1.5`, expected a string at line 1 column 26"},
      {R"([{"enh": [{"v7": ["f", {}, "c"]}]}])", "invalid type: map, expected a string at line 1 column 24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(decode_error(c.json), "Failed to parse manifest: " + c.text);
  }
}

// Only the prefix and the position suffix are fixed here; the text between comes from the JSON
// reader, and empty input reports column 0.
TEST(Manifest, SyntaxErrorsCarryTheReadersTextAndPosition) {
  struct Case {
    std::string json;
    std::string position;
  };
  const Case cases[] = {
      {"", " at line 1 column 0"},
      {"{\"models\": {}}\n x", " at line 2 column 2"},
      {"{\"models\": {}} {}", " at line 1 column 16"},
      {"{\"models\": {\n\"enh\" 5}}", " at line 2 column 7"},
      {"{\"models\": {\"enh\": tru}}", " at line 1 column 23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string text = decode_error(c.json);
    EXPECT_EQ(text.rfind("Failed to parse manifest: ", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - c.position.size()), c.position);
    // The reader's own exception name must not show through in the message.
    EXPECT_EQ(text.find("json.exception"), std::string::npos);
  }
}

}  // namespace
}  // namespace nuv::client::downloader
