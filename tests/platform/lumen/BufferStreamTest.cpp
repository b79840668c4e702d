/*
 * Pins down the all-or-nothing rule of the memory streams: a read or write moves the full length
 * asked for or returns 0. The input stream is tried with borrowed and copied bytes, the output
 * stream against a fixed capacity.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/lumen/BufferStream.h"

namespace {

TEST(IBufferStream, ReadsWholeFieldsOrNothing) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  IBufferStream in(bytes, sizeof bytes, false);
  uint8_t two[2] = {};
  EXPECT_EQ(in.read_raw(two, 2), 2);
  EXPECT_EQ(two[1], 2);
  uint8_t four[4] = {9, 9, 9, 9};
  EXPECT_EQ(in.read_raw(four, 4), 0) << "only three bytes are left";
  EXPECT_EQ(four[0], 9) << "a failed read copies nothing";
  uint8_t one = 0;
  // After two of five bytes, the failed request for four has also consumed the other three, so
  // even one byte can't be read now.
  EXPECT_EQ(in.read_raw(&one, 1), 0) << "a cut-short read uses the stream up";
  EXPECT_EQ(in.remaining(), 0u);
}

TEST(IBufferStream, CopyOutlivesTheCallersBytes) {
  auto* bytes = new uint8_t[3]{7, 8, 9};
  // The third argument asks for a copy; the source is zeroed and freed before reading to prove it.
  IBufferStream in(bytes, 3, true);
  std::memset(bytes, 0, 3);
  delete[] bytes;
  uint8_t out[3] = {};
  ASSERT_EQ(in.read_raw(out, 3), 3);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[2], 9);
}

TEST(IBufferStream, ClosedOrEmptyStreamReadsNothing) {
  const uint8_t bytes[] = {1};
  IBufferStream in(bytes, 1, false);
  in.close();
  uint8_t out = 0;
  EXPECT_EQ(in.read_raw(&out, 1), 0);
  // A null pointer counts as no data, whatever length comes with it.
  IBufferStream none(nullptr, 10, false);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.read_raw(&out, 1), 0);
}

TEST(OBufferStream, AppendsUpToItsCapacity) {
  OBufferStream out(4);
  EXPECT_EQ(out.write_raw("ab", 2), 2);
  EXPECT_EQ(out.write_raw("cde", 3), 0) << "would exceed the capacity";
  // The refused write left nothing behind, so two bytes still fit: 2 + 2 = 4.
  EXPECT_EQ(out.write_raw("cd", 2), 2);
  EXPECT_EQ(std::string(out.bytes().begin(), out.bytes().end()), "abcd");
  out.clear();
  EXPECT_EQ(out.size(), 0u);
  out.close();
  EXPECT_EQ(out.write_raw("a", 1), 0);
}

}  // namespace
