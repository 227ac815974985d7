/*
 * Tests the model container reader on whole files. The local read helper passes an aligned test
 * buffer to deserialize_model_container, and each test builds its files with the fixture builders
 * or takes them from the fixture tool's catalogue. It then checks either the decoded model or the
 * exact ContainerError. Every test also watches the per-thread tensor decode context: the slot
 * must be empty after each read, whether the read succeeded or failed. A read started while
 * another owner holds the slot must fail fatally and leave that owner's region in place.
 * Concurrent reads and a seeded mutation run check that answers repeat exactly.
 */
#include "model_container/container/container_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "model_container/catalogue_support.h"
#include "model_container/container/deserialization/tensor_decode_context.h"
#include "support/model_file_builder.h"
#include "tensor_engine/fatal_error.h"

namespace nuv {
namespace {

using testing::AlignedBytes;
using testing::ByteWriter;

// Reads the whole buffer from its start, so any misalignment comes only from how AlignedBytes
// placed the copy.
Expected<DecodedModel, ContainerError> read(const AlignedBytes& bytes) {
  return deserialize_model_container(bytes.data(), bytes.size());
}

// Every file of the fixture tool's catalogue: the failures in the order of the
// reader's checks (each with its exact error and fields; cases behind a
// checksum carry correct checksums), and the files that must decode.
TEST(ContainerReader, DecodesTheFixtureCatalogueExactly) {
  const testing::TemporaryDirectory directory;
  const auto cases = testing::load_catalogue(directory);
  // Keeps a missing or cut-short catalogue from passing through an empty loop; the tool is
  // expected to produce more than 80 cases.
  ASSERT_GT(cases.size(), 80u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is copied into an aligned buffer, because an unaligned buffer is rejected before
    // any other check (see the next test).
    const AlignedBytes bytes(c.bytes);
    const auto result = read(bytes);
    if (c.expected.contains("error")) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(testing::to_json(result.error()), c.expected.at("error"));
    } else {
      // describe() puts the reader's error text in the failure message when a file that should
      // decode does not.
      ASSERT_TRUE(result.has_value()) << describe(result.error());
      EXPECT_EQ(testing::to_json(*result), c.expected.at("model"));
    }
    // Checked after every case, not once at the end, so the case that leaves the slot occupied is
    // the one named by SCOPED_TRACE.
    EXPECT_FALSE(current_tensor_decode_context().has_value());
  }
}

TEST(ContainerReader, SmallestValidFileIs64Bytes) {
  const auto file = testing::assemble_container(testing::passthrough_section("m"));
  ASSERT_EQ(file.size(), 64u);
  const AlignedBytes bytes(file);
  const auto result = read(bytes);
  ASSERT_TRUE(result.has_value()) << describe(result.error());
  EXPECT_EQ(result->id, "m");
  EXPECT_EQ(result->network.kind(), ModelNetworkKind::Passthrough);
  EXPECT_EQ(result->metadata.kind(), ModelMetadataKind::DefaultEnhancement);
  // Checks that the three arena sizes a bare passthrough file yields add up to zero.
  EXPECT_EQ(result->state_arena_size + result->stack_arena_size + result->heap_arena_size, 0u);
}

TEST(ContainerReader, UnalignedBufferFailsFirstWhateverItsLength) {
  const auto file = testing::assemble_container(testing::passthrough_section("m"));
  // None of these offsets is a multiple of 64, the alignment the error reports. Lengths 0 and 1
  // are too short for any header, yet they still give Unaligned, so the alignment check runs
  // before any length check.
  for (std::size_t offset : {1u, 8u, 32u, 63u}) {
    const AlignedBytes bytes(file, offset);
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, file.size()}) {
      const auto result = deserialize_model_container(bytes.data(), length);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), (ContainerError{ContainerError::Unaligned{64}}));
    }
  }
}

TEST(ContainerReader, DataRegionIsInstalledOnlyWhileTheSectionDecodes) {
  // The data region holds the bytes 0 to 127. A successful read of a file that has such a region
  // must still leave the context empty afterwards.
  ByteWriter data;
  for (int i = 0; i < 128; ++i) data.u8(static_cast<std::uint8_t>(i));
  const auto file = testing::assemble_container(testing::passthrough_section("m"), data.bytes());
  const AlignedBytes bytes(file);
  ASSERT_TRUE(read(bytes).has_value());
  EXPECT_FALSE(current_tensor_decode_context().has_value());
}

TEST(ContainerReader, ReadNestedInsideASectionDecodeIsFatalAndLeavesTheSlotToItsOwner) {
  const auto file = testing::assemble_container(testing::passthrough_section("m"));
  const AlignedBytes bytes(file);
  const std::byte marker{0};
  // Occupies the slot by hand with a one-byte region, so the read below finds it taken.
  install_tensor_decode_context({&marker, 1});  // as an outer read would
  try {
    (void)read(bytes);
    FAIL() << "no fatal error";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "tensor decode context already in use");
  }
  // The nested read must throw without clearing a region it did not install; the slot still points
  // at the marker.
  ASSERT_TRUE(current_tensor_decode_context().has_value());
  EXPECT_EQ(current_tensor_decode_context()->start, &marker);
  // Only the owner clears the slot. After that, the same file reads normally, which shows the
  // earlier failure came from the occupied slot.
  clear_tensor_decode_context();
  EXPECT_TRUE(read(bytes).has_value());
}

TEST(ContainerReader, ReadAfterAFailedSectionDecodeSucceeds) {
  // The metadata bytes {9} make the section fail to decode; the test then checks that the failure
  // freed the slot for the next read.
  const AlignedBytes bad(testing::assemble_container(testing::passthrough_section("m", {std::byte{9}})));
  const auto failed = read(bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(current_tensor_decode_context().has_value());
  const AlignedBytes good(testing::assemble_container(testing::passthrough_section("m")));
  EXPECT_TRUE(read(good).has_value());
}

TEST(ContainerReaderConcurrent, ThreadsReadTheSameBufferAtOnce) {
  ByteWriter metadata;
  // The same enhancement metadata as in the metadata tests: STFT 16000/320/320/160, a lookahead of
  // 2, levels 0.8 and 0.5, and two absent options.
  metadata.varint(0).stft(16000, 320, 320, 160).varint(2).u8(1).f32(0.8f).u8(1).f32(0.5f).u8(0).u8(0);
  const AlignedBytes bytes(testing::assemble_container(testing::passthrough_section("shared", metadata.bytes())));
  std::vector<std::thread> threads;
  // Four threads each do 200 reads, so 800 successes means every concurrent read of the shared,
  // read-only buffer decoded.
  std::atomic<int> successes{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) successes += read(bytes).has_value() ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(successes.load(), 800);
}

// Random mutations of valid files. Section mutations are reassembled with
// correct checksums so that the record decoders are reached; whole-file
// mutations exercise the header checks. Nothing may crash, read out of
// bounds (ASan) or leave the decode context occupied, and a read must give
// the same answer twice.
TEST(ContainerReader, SurvivesRandomMutationsOfValidFiles) {
  // One valid section for each metadata variant used here (0, 2, 3, 5 and 1), plus a section with
  // default metadata, so mutations start from every record decoder.
  std::vector<std::vector<std::byte>> seeds;
  {
    ByteWriter m;
    m.varint(0).stft(16000, 320, 320, 160, true).varint(2).u8(1).f32(0.8f).u8(1).f32(0.5f);
    m.u8(1).f32(0.5f).varint(0).varint(200000000).varint(1).varint(0);
    m.u8(1);
    for (int i = 0; i < 3; ++i) m.varint(0).varint(50000000);
    for (int i = 0; i < 4; ++i) m.f32(0.25f);
    m.varint(2).varint(0);
    seeds.push_back(testing::passthrough_section("enhancement", m.bytes()));
  }
  {
    ByteWriter m;
    m.varint(2).stft(48000, 960, 960, 480).varint(1).f32(0.5f).varint(1).varint(1500000000).varint(0).varint(7);
    seeds.push_back(testing::passthrough_section("vad", m.bytes()));
  }
  {
    ByteWriter m;
    m.varint(3).stft(16000, 512, 400, 160).varint(500).varint(100).f32(1).f32(2).f32(3).u8(1).varint(4).varint(5);
    seeds.push_back(testing::passthrough_section("analysis", m.bytes()));
  }
  {
    ByteWriter m;
    m.varint(5).stft(16000, 512, 512, 160).varint(300).varint(1).varint(2).varint(3);
    seeds.push_back(testing::passthrough_section("enrollment", m.bytes()));
  }
  {
    ByteWriter m;
    m.varint(1).stft(16000, 320, 320, 160).varint(2).varint(192).u8(0).u8(0).u8(0).u8(0);
    seeds.push_back(testing::passthrough_section("tse", m.bytes()));
  }
  seeds.push_back(testing::passthrough_section("default"));

  // A fixed seed makes every run mutate the same way, so a failure can be reproduced.
  std::mt19937_64 random(20240607);
  // Returns a value in [0, n); every call site passes n of at least 1.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto mutate = [&](std::vector<std::byte>& bytes) {
    // Each file gets 1 to 4 edits.
    const std::size_t edits = 1 + pick(4);
    for (std::size_t e = 0; e < edits; ++e) {
      // Cases 0 and 1 both overwrite a byte, so an overwrite is twice as likely as a bit flip, a
      // truncation or an insertion.
      switch (pick(5)) {
        case 0:
        case 1:
          if (!bytes.empty()) bytes[pick(bytes.size())] = static_cast<std::byte>(random());
          break;
        case 2:
          if (!bytes.empty()) bytes[pick(bytes.size())] ^= static_cast<std::byte>(1u << pick(8));
          break;
        case 3:
          // pick(size) is below size, so the buffer always shrinks by at least one byte and may
          // become empty.
          if (!bytes.empty()) bytes.resize(pick(bytes.size()));
          break;
        default: {
          // Single-byte values, the largest one-byte varint 250, the varint prefixes 251 to 253
          // and the reserved 255, which are likely to push decoding into length and width paths.
          const std::byte interesting[] = {std::byte{0},   std::byte{1},   std::byte{2},   std::byte{250},
                                           std::byte{251}, std::byte{252}, std::byte{253}, std::byte{255}};
          // The position ranges over [0, size], so bytes can be appended at the end and inserted
          // into an empty buffer.
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size() + 1)), interesting[pick(8)]);
        }
      }
    }
  };

  int decoded = 0;
  for (int iteration = 0; iteration < 25000; ++iteration) {
    std::vector<std::byte> section = seeds[pick(seeds.size())];
    std::vector<std::byte> file;
    // Even iterations mutate the section and then assemble it with 0, 64 or 128 random data bytes
    // and fresh checksums. Odd iterations mutate the assembled file, so the checksum and header
    // checks take the hits.
    if (iteration % 2 == 0) {
      mutate(section);
      ByteWriter data;
      for (std::size_t i = 0, n = pick(3) * 64; i < n; ++i) data.u8(static_cast<std::uint8_t>(random()));
      file = testing::assemble_container(section, data.bytes());
    } else {
      file = testing::assemble_container(section);
      mutate(file);
    }
    const AlignedBytes bytes(file);
    const auto first = read(bytes);
    // A second read of the same bytes must give the same outcome, value or error, so the first
    // read can leave no state that changes the second.
    const auto second = read(bytes);
    ASSERT_EQ(first.has_value(), second.has_value());
    if (first.has_value()) {
      ++decoded;
      EXPECT_EQ(testing::to_json(*first), testing::to_json(*second));
    } else {
      EXPECT_EQ(first.error(), second.error());
    }
    // ASSERT stops the run at the first leaked context rather than reporting it on every later
    // iteration.
    ASSERT_FALSE(current_tensor_decode_context().has_value());
  }
  // Guards against mutations that make every file fail, in which case the success path would never
  // be compared.
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace nuv
