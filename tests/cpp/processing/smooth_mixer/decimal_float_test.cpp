/*
 * Checks parse_decimal_float, which returns an optional float. Whole strings in plain decimal or
 * exponent form are accepted and rounded to the nearest float. Padding, other notations,
 * infinities, NaNs and magnitudes beyond the float range yield no value. The result must not
 * depend on the C numeric locale.
 */
#include "processing/smooth_mixer/decimal_float.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace nuv::processing {
namespace {

TEST(DecimalFloat, AcceptsTheWholeStringDecimalForm) {
  struct Case {
    const char* text;
    float value;
  };
  const Case cases[] = {
      {"0.5", 0.5f},
      {"+0.5", 0.5f},
      {"-0.5", -0.5f},
      {"1", 1.0f},
      {"1.", 1.0f},
      {".25", 0.25f},
      {"2.5e-3", 0.0025f},
      {"2.5E+1", 25.0f},
      {"1e0", 1.0f},
      {"007", 7.0f},
      {"0.1", 0.1f},
      {"3.4028234e38", 3.4028234e38f},  // the largest f32
      {"1e-50", 0.0f},
      {"0.000e99999999999", 0.0f},                       // too small: zero
      {"1.00000005960464477539", 1.0f},                  // halfway between 1 and the next f32: to even
      {"1.00000005960464477540", 1.00000011920928955f},  // just above halfway: up
  };
  for (const Case& c : cases) {
    const auto parsed = parse_decimal_float(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.value) << c.text;
  }
  // A magnitude that rounds to zero keeps the sign of its text. EXPECT_EQ alone cannot show this,
  // since -0.0f and 0.0f compare equal, so the sign bit is checked directly.
  const auto negative_zero = parse_decimal_float("-1e-60");
  ASSERT_TRUE(negative_zero.has_value());
  EXPECT_TRUE(std::signbit(*negative_zero));
}

TEST(DecimalFloat, RefusesEverythingElse) {
  // Every entry must fail: surrounding whitespace, a lone sign or point, an exponent without
  // digits, commas, hex floats, infinities, NaNs and magnitudes above the largest float such as
  // "1e39" and "3.5e38".
  for (const char* text : {"",    " ",    "abc",   " 0.5",   "0.5 ",          "0.5\n", "\t1", ".",    "+",        "-",
                           "e5",  "1e",   "1e+",   "1.2.3",  "1,5",           "0x1p3", "inf", "-inf", "infinity", "nan",
                           "NaN", "1e39", "-1e39", "3.5e38", "1e99999999999", "++1",   "1f",  "½"}) {
    EXPECT_FALSE(parse_decimal_float(text).has_value()) << '"' << text << '"';
  }
}

TEST(DecimalFloat, IgnoresTheCLocale) {
  // The current locale name is copied into a std::string because the pointer setlocale returns may
  // be overwritten by the next setlocale call.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const char* comma_locale = nullptr;
  // Common names of locales whose decimal separator is a comma; the first one setlocale accepts is
  // kept active.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      comma_locale = name;
      break;
    }
  }
  if (comma_locale == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
  EXPECT_EQ(parse_decimal_float("0.5"), 0.5f);
  // A locale-aware parser under a comma locale would accept "0,5" and refuse "0.5"; here the
  // reverse must still hold.
  EXPECT_FALSE(parse_decimal_float("0,5").has_value());
  std::setlocale(LC_NUMERIC, previous.c_str());
}

}  // namespace
}  // namespace nuv::processing
