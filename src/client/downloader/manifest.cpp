/*
 * Decodes the artifact server's manifest JSON straight into Manifest structures through nlohmann's
 * SAX interface, without building a DOM. decode_manifest feeds the text through CountingIterator,
 * whose shared cursor tells ManifestReader how many bytes the parser has taken. The reader turns
 * each event into a step on a stack of Frames, one per open record or map. A Slot names where the
 * next value lands, and so what it must be: keys set it in objects, the element count sets it in
 * array-form records, and an unknown key sends its value to a skip counter. The first rule broken
 * stops the parse with a message placed at a line and column, which decode_manifest throws.
 */
#include "client/downloader/manifest.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/downloader/download_error.h"

namespace nuv::client::downloader {
namespace {

using ModelMap = std::map<std::string, ManifestModel>;
using VersionMap = std::map<std::string, ManifestVersionEntry>;

// Where the next value goes, which is also what it must be. monostate: an
// unknown key's value, skipped whatever it is.
using Slot = std::variant<std::monostate, Manifest*, ManifestModel*, ManifestVersionEntry*, ModelMap*, VersionMap*,
                          std::string*>;

// Fixed facts about one record type: its names as used in error messages, and its field names in
// declaration order, which is also the order of the array form; a field's index is its bit in
// Frame::seen.
struct RecordInfo {
  const char* name;         // in invalid-type errors
  const char* with_length;  // in invalid-length errors
  std::vector<const char*> fields;
};

const RecordInfo kManifestInfo{"struct Manifest", "struct Manifest with 1 element", {"models"}};
const RecordInfo kModelInfo{"struct Model", "struct Model with 1 element", {"versions"}};
const RecordInfo kEntryInfo{
    "struct ModelMetadata", "struct ModelMetadata with 3 elements", {"file", "filename", "checksum"}};

// Non-null only for the three record slots; maps, strings and skipped values have no fields, which
// open and key rely on to tell records from the rest.
const RecordInfo* record_info(const Slot& slot) {
  if (std::holds_alternative<Manifest*>(slot)) return &kManifestInfo;
  if (std::holds_alternative<ManifestModel*>(slot)) return &kModelInfo;
  if (std::holds_alternative<ManifestVersionEntry*>(slot)) return &kEntryInfo;
  return nullptr;
}

bool is_map(const Slot& slot) {
  return std::holds_alternative<ModelMap*>(slot) || std::holds_alternative<VersionMap*>(slot);
}

// The slot of a record's field `index`.
Slot field_slot(const Slot& record, size_t index) {
  // Manifest and Model have a single field, so `index` is ignored for them; only an entry uses it,
  // and for an entry it must be below 3.
  if (const auto* manifest = std::get_if<Manifest*>(&record)) return &(*manifest)->models;
  if (const auto* model = std::get_if<ManifestModel*>(&record)) return &(*model)->versions;
  auto* entry = std::get<ManifestVersionEntry*>(record);
  std::string* fields[] = {&entry->file, &entry->filename, &entry->checksum};
  return fields[index];
}

// Names what a slot wanted in invalid-type messages, e.g. "expected a map" when `models` holds a
// string.
const char* expected_text(const Slot& slot) {
  if (const RecordInfo* info = record_info(slot)) return info->name;
  return is_map(slot) ? "a map" : "a string";
}

// One open object or array of the records and maps being decoded.
struct Frame {
  // The record or map this object or array fills; never monostate, since skipped values get no
  // frame.
  Slot target;
  // True only for a record given as an array; maps must be objects.
  bool array = false;
  uint8_t seen = 0;   // object record: bit per field already given
  uint8_t count = 0;  // array record: fields given so far
};

// Counts the bytes the reader has taken, so errors can name their line and column.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // `cursor` is shared with the reader: every increment, by any copy, stores the new position
  // there, so the reader sees how far the parser has got even though the parser copies iterators.
  CountingIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    *cursor_ = ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  // Equality compares positions only, so the parser stops at the end iterator once the last byte
  // is taken.
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char** cursor_;
};

// Every handler returns false to stop the parse after recording error_, and true to go on.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  ManifestReader(Manifest& out, std::string_view json, const char* const* cursor)
      : out_(out), json_(json), cursor_(cursor) {}

  const std::string& error() const { return error_; }

  bool null() override { return scalar("null"); }
  bool boolean(bool value) override { return scalar(value ? "boolean `true`" : "boolean `false`"); }
  bool number_integer(number_integer_t value) override { return number("integer `" + std::to_string(value) + "`"); }
  bool number_unsigned(number_unsigned_t value) override { return number("integer `" + std::to_string(value) + "`"); }
  bool number_float(number_float_t, const string_t& text) override { return number("floating point `" + text + "`"); }
  bool binary(binary_t&) override { return scalar("byte array"); }

  bool string(string_t& value) override {
    // Inside a skipped value every scalar and key is dropped.
    if (skip_depth_ > 0) return true;
    std::optional<Slot> slot = take_slot();
    if (!slot) return false;
    if (std::holds_alternative<std::monostate>(*slot)) return true;
    if (auto* text = std::get_if<std::string*>(&*slot)) {
      **text = std::move(value);
      return true;
    }
    // A record or map slot given text fails, e.g. invalid type: string "x", expected a map.
    return invalid_type("string \"" + value + "\"", *slot);
  }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }

  bool key(string_t& key) override {
    if (skip_depth_ > 0) return true;
    Frame& frame = frames_.back();
    // In a map the key names a new entry, not a field, so no field check applies; std::map keeps
    // the element's address valid in next_ while later keys are inserted.
    if (auto* models = std::get_if<ModelMap*>(&frame.target)) {
      ManifestModel& model = (**models)[key];
      model = {};  // a repeated key keeps its last value
      next_ = &model;
      return true;
    }
    if (auto* versions = std::get_if<VersionMap*>(&frame.target)) {
      ManifestVersionEntry& entry = (**versions)[key];
      entry = {};
      next_ = &entry;
      return true;
    }
    // Non-null here because only records and maps get object frames.
    const std::vector<const char*>& fields = record_info(frame.target)->fields;
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const char* name) { return key == name; });
    if (found == fields.end()) {
      next_ = std::monostate{};
      return true;
    }
    // The index doubles as a bit in seen, e.g. `checksum` is index 2, bit value 4.
    const auto index = static_cast<size_t>(found - fields.begin());
    if ((frame.seen & (1u << index)) != 0) return fail("duplicate field `" + key + "`");
    frame.seen |= static_cast<uint8_t>(1u << index);
    next_ = field_slot(frame.target, index);
    return true;
  }

  bool end_object() override {
    const std::optional<Frame> frame = close();
    if (!frame) return true;
    // Maps have no required keys; records need every field bit set, and the first missing field in
    // declaration order is named.
    if (const RecordInfo* info = record_info(frame->target)) {
      for (size_t i = 0; i < info->fields.size(); ++i) {
        if ((frame->seen & (1u << i)) == 0) return fail(std::string("missing field `") + info->fields[i] + "`");
      }
    }
    return true;
  }

  bool end_array() override {
    const std::optional<Frame> frame = close();
    if (!frame) return true;
    // Only records are ever array frames, so info is non-null; too many elements already failed in
    // take_slot, leaving only a short array, e.g. two strings for an entry give invalid length 2,
    // expected struct ModelMetadata with 3 elements.
    const RecordInfo* info = record_info(frame->target);
    if (frame->count < info->fields.size()) {
      return fail("invalid length " + std::to_string(frame->count) + ", expected " + info->with_length);
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    // The reader's text without its own prefix and position.
    std::string message = error.what();
    // Cuts a message of the form "[tag] prefix: text" down to "text"; with no colon after the
    // bracket, everything after "] " is kept.
    const size_t prefix_end = message.find(']');
    if (prefix_end != std::string::npos) {
      const size_t colon = message.find(": ", prefix_end);
      message = colon != std::string::npos ? message.substr(colon + 2) : message.substr(prefix_end + 2);
    }
    // The reader's count excludes a byte it took to find a token's end.
    return fail_at(message, std::min(position, json_.size()));
  }

 private:
  // Ends the open object or array; nullopt when it belongs to a skipped value.
  std::optional<Frame> close() {
    // Frames of skipped values are not on the stack, so skip_depth_ alone counts them down; the
    // close that reaches zero ends the unknown key's own value.
    if (skip_depth_ > 0) {
      --skip_depth_;
      return std::nullopt;
    }
    const Frame frame = frames_.back();
    frames_.pop_back();
    return frame;
  }

  bool number(const std::string& description) {
    // The reader has taken one byte past a number to find its end.
    in_number_ = true;
    const bool ok = scalar(description);
    in_number_ = false;
    return ok;
  }

  bool scalar(const std::string& description) {
    if (skip_depth_ > 0) return true;
    std::optional<Slot> slot = take_slot();
    if (!slot) return false;
    if (std::holds_alternative<std::monostate>(*slot)) return true;
    return invalid_type(description, *slot);
  }

  bool open(bool array) {
    // Nested openings inside a skipped value only deepen the skip.
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    std::optional<Slot> slot = take_slot();
    if (!slot) return false;
    // An unknown key's object or array starts skipping at depth 1, ended by its matching close.
    if (std::holds_alternative<std::monostate>(*slot)) {
      skip_depth_ = 1;
      return true;
    }
    const bool record = record_info(*slot) != nullptr;
    // Records accept an object or an array, maps only an object, string slots neither; e.g.
    // `"models": []` gives invalid type: sequence, expected a map.
    if (!record && !(is_map(*slot) && !array)) return invalid_type(array ? "sequence" : "map", *slot);
    frames_.push_back(Frame{*slot, array});
    return true;
  }

  // The slot of the value that begins now; nullopt after an error.
  std::optional<Slot> take_slot() {
    // With no frame open the value is the root, which must be the Manifest record itself.
    if (frames_.empty()) return Slot{&out_};
    Frame& frame = frames_.back();
    if (!frame.array) return next_;
    // An array record whose fields are all filled rejects a further element, e.g. a fourth string
    // in an entry array.
    if (frame.count == record_info(frame.target)->fields.size()) {
      fail("trailing characters");
      return std::nullopt;
    }
    // The post-increment both picks this element's field and counts it for end_array.
    return field_slot(frame.target, frame.count++);
  }

  bool invalid_type(const std::string& found, const Slot& expected) {
    return fail("invalid type: " + found + ", expected " + expected_text(expected));
  }

  bool fail(const std::string& message) {
    auto consumed = static_cast<size_t>(*cursor_ - json_.data());
    // After a number the parser is one byte ahead, so that byte is given back, unless the number
    // ran to the end of the text and no extra byte was read.
    if (in_number_ && consumed < json_.size() && consumed > 0) --consumed;
    return fail_at(message, consumed);
  }

  // Fails with `message` placed after the first `consumed` bytes.
  bool fail_at(const std::string& message, size_t consumed) {
    // Example: after the 5 bytes "ab\ncd" the line is 2 and the column 5 - 2 - 1 = 2; with no
    // newline read the column is consumed itself.
    const std::string_view read = json_.substr(0, consumed);
    const size_t line = static_cast<size_t>(std::count(read.begin(), read.end(), '\n')) + 1;
    const size_t line_start = read.rfind('\n');
    const size_t column = line_start == std::string_view::npos ? consumed : consumed - line_start - 1;
    error_ = message + " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }

  Manifest& out_;
  std::string_view json_;
  const char* const* cursor_;
  std::vector<Frame> frames_;
  // Where the value after the last key goes; it carries over from the key event to the value
  // event.
  Slot next_;
  // Open objects and arrays inside a skipped value, its own included; 0 when nothing is being
  // skipped.
  size_t skip_depth_ = 0;
  bool in_number_ = false;
  std::string error_;
};

}  // namespace

Manifest decode_manifest(std::string_view json) {
  Manifest manifest;
  const char* cursor = json.data();
  ManifestReader reader(manifest, json, &cursor);
  const CountingIterator begin(json.data(), &cursor);
  const CountingIterator end(json.data() + json.size(), &cursor);
  // The reader has set error() whenever it stopped the parse, and the partly filled manifest is
  // dropped.
  if (!nlohmann::json::sax_parse(begin, end, &reader)) throw DownloadError::manifest_parse(reader.error());
  return manifest;
}

}  // namespace nuv::client::downloader
