// xyt.cpp - NIST .xyt text: one "x y theta [quality]" line per minutia, no
// header. Two conventions (XytConvention) and two angle units (degrees, or
// the 2-degree units of mindtct -m1 in NBIS 5.0.0).
#include "records/common.h"

namespace r7q {
namespace records {
namespace {
// Reads and writes minutia lists as plain text, with ReadXyt and WriteXyt as inverses for
// positions and, up to rounding, directions. Inside the program y is a row counted from the top
// and the direction is in degrees; the nist convention flips y and turns the direction half a turn
// on the way in and again on the way out. The text names neither its convention, angle unit nor
// image size, so both calls must get matching options. Bad input ends in Fail with the line or
// minutia named.
constexpr long long kMaxNumber = 1000000;
}

std::vector<Record> ReadXyt(const unsigned char* data, std::size_t size, const ReadOptions& options) {
  if (options.width <= 0 || options.height <= 0)
    Fail(".xyt carries no image size: the read options must give width and height", kInvalidArgument);
  if (options.ppi < 0) Fail("resolution " + std::to_string(options.ppi) + " ppi is negative", kInvalidArgument);
  const bool nist = options.xyt_convention == XytConvention::nist;
  // The top value stays below a full turn in either unit: 179 two-degree units are 358 degrees.
  const long long max_theta = options.xyt_two_degree_units ? 179 : 359;
  const double unit = options.xyt_two_degree_units ? 2.0 : 1.0;
  Record r;
  r.format = Format::xyt;
  r.width = options.width;
  r.height = options.height;
  r.ppi_x = r.ppi_y = options.ppi == 0 ? 500 : options.ppi;
  std::size_t pos = 0;
  int line = 0;
  while (pos < size) {
    ++line;
    std::size_t eol = pos;
    while (eol < size && data[eol] != '\n') ++eol;
    const std::string where = "line " + std::to_string(line) + ": ";
    long long values[5];
    int count = 0;
    std::size_t i = pos;
    while (i < eol) {
      const unsigned char c = data[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      bool negative = false;
      if (c == '-' || c == '+') {
        negative = c == '-';
        ++i;
      }
      if (i >= eol || data[i] < '0' || data[i] > '9') Fail(where + "expected an integer");
      long long v = 0;
      while (i < eol && data[i] >= '0' && data[i] <= '9') {
        // Tested before the digit is added, so a value can still reach 10000009, which long long
        // holds with ease. The range checks on x, y, theta and quality below do the real limiting.
        if (v > kMaxNumber) Fail(where + "number out of range");
        v = 10 * v + (data[i] - '0');
        ++i;
      }
      // A number must end at white space or the line end, so "12-3" and "4.5" are refused rather
      // than split.
      if (i < eol && !(data[i] == ' ' || data[i] == '\t' || data[i] == '\r')) Fail(where + "unexpected character");
      // Refusing a fifth number before it is stored keeps count at 4 or less and the array index
      // in bounds.
      if (count == 4) Fail(where + "expected \"x y theta [quality]\", found more than 4 numbers");
      values[count++] = negative ? -v : v;
    }
    // Without a final newline this lands one past size, which ends the loop. Blank lines are
    // skipped but still counted, so error messages give true line numbers.
    pos = eol + 1;
    if (count == 0) continue;
    if (count < 3)
      Fail(where + "expected \"x y theta [quality]\", found " + std::to_string(count) + " numbers");
    const long long x = values[0], y = values[1], theta = values[2];
    const long long quality = count == 4 ? values[3] : 50;
    if (x < 0 || x >= options.width)
      Fail(where + "x " + std::to_string(x) + " is outside the image width " + std::to_string(options.width));
    // nist: y = height - row, so 1..height; m1: y = row, 0..height-1.
    const long long row = nist ? options.height - y : y;
    // With nist and height 500, y 500 is row 0 and y 1 is row 499, while y 0 gives row 500 and is
    // refused.
    if (row < 0 || row >= options.height)
      Fail(where + "y " + std::to_string(y) + " is outside the image height " + std::to_string(options.height) +
           (nist ? " (1.." : " (0..") + std::to_string(nist ? options.height : options.height - 1) + ")");
    if (theta < 0 || theta > max_theta)
      Fail(where + "theta " + std::to_string(theta) + " is outside 0.." + std::to_string(max_theta));
    if (quality < 0 || quality > 100) Fail(where + "quality " + std::to_string(quality) + " is outside 0..100");
    if (r.minutiae.size() >= static_cast<std::size_t>(kT9WMaxMinutiae))
      Fail("more than " + std::to_string(kT9WMaxMinutiae) + " minutiae");
    Minutia m;
    m.x = static_cast<int>(x);
    m.y = static_cast<int>(row);
    // nist directions point away from the minutia: turned half a turn.
    m.direction = NormalizeDegrees(static_cast<double>(theta) * unit + (nist ? 180.0 : 0.0));
    m.type = MinutiaType::other;
    m.quality = static_cast<int>(quality);
    r.minutiae.push_back(m);
  }
  return {r};
}

Bytes WriteXyt(const std::vector<Record>& views, const WriteOptions& options) {
  if (views.size() != 1) Fail(".xyt holds exactly one view", kInvalidArgument);
  const Record& r = views[0];
  const bool nist = options.xyt_convention == XytConvention::nist;
  // Only the nist flip uses the height, so the other convention can be written without one.
  if (nist && r.height <= 0) Fail("height: the nist .xyt convention needs the image height", kInvalidArgument);
  CheckWritable(r, ViewName(0), static_cast<int>(kMaxNumber));
  std::string text;
  for (std::size_t k = 0; k < r.minutiae.size(); ++k) {
    const Minutia& m = r.minutiae[k];
    if (m.quality < 0 || m.quality > 100)
      Fail(MinutiaName(0, static_cast<int>(k)) + " quality " + std::to_string(m.quality) + ": .xyt holds 0..100",
           kInvalidArgument);
    // The modulo comes after rounding because 359.6 rounds to 360 and must become 0. For nist in
    // two-degree units, 270 degrees gives 135 + 90 = 225, stored as 45; reading turns that into 90
    // + 180 = 270 again.
    long long theta;
    if (options.xyt_two_degree_units)
      theta = (RoundHalfUp(NormalizeDegrees(m.direction) / 2.0) + (nist ? 90 : 0)) % 180;
    else
      theta = (RoundHalfUp(NormalizeDegrees(m.direction)) + (nist ? 180 : 0)) % 360;
    const long long y = nist ? r.height - m.y : m.y;
    text += std::to_string(m.x) + " " + std::to_string(y) + " " + std::to_string(theta) + " " +
            std::to_string(m.quality) + "\n";
  }
  return Bytes(text.begin(), text.end());
}

}  // namespace records
}  // namespace r7q
