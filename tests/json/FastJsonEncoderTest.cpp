#include <gtest/gtest.h>

#include <string>

#include "json/FastJsonEncoder.h"
#include "platform/text/DString.h"

namespace {

using ORVA::DString;
using ORVA::FastJsonEncoder;

// Copies by size rather than up to a NUL, so a stray trailing byte would fail the comparison.
std::string Text(const DString& s) { return {s.data(), s.size()}; }

TEST(FastJsonEncoderTest, RendersTheRequestsByteForByte) {
  FastJsonEncoder<DString> query;
  query.Set("ServiceType", DString("orva,Kelvo"));
  EXPECT_EQ(Text(query.ToString()), "{\r\n  \"ServiceType\" : \"orva,Kelvo\"\r\n}");

  FastJsonEncoder<DString> confirm;
  confirm.Set("Command", 7520U);
  EXPECT_EQ(Text(confirm.ToString()), "{\r\n  \"Command\" : 7520\r\n}");
}

TEST(FastJsonEncoderTest, EdgeCases) {
  // The line break before the closing brace stays even with no members.
  EXPECT_EQ(Text(FastJsonEncoder<DString>().ToString()), "{\r\n}");

  FastJsonEncoder<DString> two;
  two.Set("a", DString("x"));
  two.Set("n", 0U);
  EXPECT_EQ(Text(two.ToStringOfElement()), "\r\n  \"a\" : \"x\",\r\n  \"n\" : 0");
  EXPECT_EQ(Text(two.ToString()), "{\r\n  \"a\" : \"x\",\r\n  \"n\" : 0\r\n}");

  FastJsonEncoder<DString> escaping;
  escaping.Set("k\"/", DString("say \"hi\""));  // keys are never altered
  EXPECT_EQ(Text(escaping.ToString()), "{\r\n  \"k\"/\" : \"say \\\"hi\\\"\"\r\n}");

  FastJsonEncoder<DString> twice;
  twice.Set("k", 1U);
  // Set appends without looking for the key, so both values appear in call order.
  twice.Set("k", 2U);
  EXPECT_EQ(Text(twice.ToStringOfElement()), "\r\n  \"k\" : 1,\r\n  \"k\" : 2");
}

TEST(FastJsonEncoderTest, LongValuesGrowPastTheReservations) {
  const std::string value(20000, 'v');
  FastJsonEncoder<DString> encoder;
  encoder.Set("ServiceType", DString(value.c_str()));
  EXPECT_EQ(Text(encoder.ToString()), "{\r\n  \"ServiceType\" : \"" + value + "\"\r\n}");
}

}  // namespace
