/*
 * Checks an image module from the outside: format sniffing, size caps, and the results of convert,
 * decode and probe for PNG, JPEG, TIFF, GIF, BMP and WebP. The tests mostly build a small file in
 * memory with the fixture encoders or by hand, run it through the module, and compare pixels,
 * alpha, resolution or the exact error. Two helpers carry much of the flow: one converts bytes
 * that must give a single picture, the other demands a failure that leaves stderr empty. The
 * malformed files are mostly good ones with a few bytes changed or cut, so those tests depend on
 * fixed byte offsets in the encoders' output.
 */
#include "pdf-image/imagedoc.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>

#include "pdf-image/testing/encoders.hpp"

namespace tavrel::pdf_image::imagedoc {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the same namespace as
// ImageDocError; inside the unnamed namespace below, the lookup would miss it. It makes a failed
// comparison show the kind as a number and both strings in quotes.
void PrintTo(const ImageDocError& e, std::ostream* os) {
  *os << "kind " << static_cast<int>(e.kind) << " \"" << e.subject << "\" \"" << e.message << "\"";
}

namespace {

using testing::Bytes;
namespace fx = tavrel::pdf_image::testing;

// The result points into the entry, so the entry must outlive it. The tests either name the entry
// first or use the result inside the same full expression. An entry holding another alternative,
// such as a passed-through JPEG, makes std::get throw.
const ImageEntry::Decoded& decoded(const ImageEntry& e) { return std::get<ImageEntry::Decoded>(e.value); }

// Sniffs the format, converts, and takes the one entry out by move. The checks here do not stop
// the calling test: on failure it goes on with a default entry.
ImageEntry single(const Bytes& bytes) {
  auto entries = convert(bytes, sniff(bytes));
  // The message is read only on failure, because error() may not be called on a result that holds
  // a value.
  EXPECT_TRUE(entries.has_value()) << (entries ? "" : entries.error().message);
  if (!entries || entries->size() != 1) return {};
  return std::move(entries->front());
}

// Expects decode to fail and hands back its error for an exact comparison. The stderr check is
// part of the contract: messages that a codec library prints by itself also fail the test.
ImageDocError failure(const Bytes& bytes, ImageFormat format) {
  ::testing::internal::CaptureStderr();
  // GoogleTest allows one stderr capture at a time, so the capture has to be closed by the next
  // statement before another call to this helper can open its own.
  auto result = decode(bytes, format);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(result.has_value());
  // If decode succeeds against expectation there is no error to read, so a default one goes back
  // and the caller's comparison has something to work on.
  return result ? ImageDocError{} : result.error();
}

ImageDocError decode_error(std::string subject, std::string message) {
  return ImageDocError::decode(std::move(subject), std::move(message));
}

// Lays the values out in the machine's own byte order, which is what libtiff expects for 16-bit
// rows handed to its scanline writer. The values used in this file, such as 0x8080 and 0x0101,
// have two equal bytes, so their layout is the same on either kind of machine.
Bytes u16_native(std::initializer_list<std::uint16_t> values) {
  Bytes out;
  for (std::uint16_t v : values) {
    std::uint8_t b[2];
    std::memcpy(b, &v, 2);
    out.insert(out.end(), b, b + 2);
  }
  return out;
}

// Most signatures appear both complete and cut or altered, which pins the shortest prefix that
// counts: 8 bytes for PNG, 3 for JPEG, 4 for TIFF, 6 for GIF, 2 for BMP and 12 for WebP. RIFF
// alone is not enough, since a WAVE file starts the same way, and an empty input must be handled
// too.
TEST(Sniff, FormatsAndShortInputs) {
  const struct {
    Bytes bytes;
    ImageFormat want;
  } cases[] = {
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, ImageFormat::Png},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, ImageFormat::Unrecognized},
      {{0xFF, 0xD8, 0xFF}, ImageFormat::Jpeg},
      {{0xFF, 0xD8}, ImageFormat::Unrecognized},
      {{'I', 'I', '*', 0}, ImageFormat::Tiff},
      {{'M', 'M', 0, '*'}, ImageFormat::Tiff},
      {{'I', 'I', '*'}, ImageFormat::Unrecognized},
      {{'G', 'I', 'F', '8', '7', 'a'}, ImageFormat::Gif},
      {{'G', 'I', 'F', '8', '9', 'a'}, ImageFormat::Gif},
      {{'G', 'I', 'F', '8', '8', 'a'}, ImageFormat::Unrecognized},
      {{'B', 'M'}, ImageFormat::Bmp},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, ImageFormat::WebP},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}, ImageFormat::Unrecognized},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, ImageFormat::Unrecognized},
      {{}, ImageFormat::Unrecognized},
      {{'h', 'e', 'l', 'l', 'o'}, ImageFormat::Unrecognized},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff(c.bytes), c.want) << c.bytes.size() << " bytes";
}

TEST(Caps, SidesAndPixelCount) {
  // A zero side is reported as a decode error, not as a cap error, whichever side it is.
  EXPECT_EQ(check_caps(0, 5), decode_error("image", "zero-sized image"));
  EXPECT_EQ(check_caps(5, 0), decode_error("image", "zero-sized image"));
  // 200,001 x 1 holds few pixels, so the side limit alone can refuse it. The next check shows that
  // 200,000 itself is still allowed.
  EXPECT_EQ(check_caps(200'001, 1), ImageDocError::cap("image dimension exceeds cap"));
  EXPECT_EQ(check_caps(200'000, 1), std::nullopt);
  // 400,000,000 pixels with both sides far below 200,000, so this reaches the pixel count rule.
  EXPECT_EQ(check_caps(20'000, 20'000), ImageDocError::cap("image pixel count exceeds cap"));
  EXPECT_EQ(check_caps(16'384, 16'384), std::nullopt);  // exactly 2^28 pixels
  // One more row adds 16,384 pixels to the largest allowed square, which is enough to be refused.
  EXPECT_EQ(check_caps(16'384, 16'385), ImageDocError::cap("image pixel count exceeds cap"));
}

TEST(Caps, PngSizesAreRefusedFromTheHeader) {
  // A real 200,001-pixel-wide picture decodes cheaply, then fails the side cap.
  fx::PngSpec wide;
  // The height keeps its default of 1 and grey takes one byte a pixel, so the single row needs
  // exactly 200,001 bytes.
  wide.width = 200'001;
  wide.color_type = PNG_COLOR_TYPE_GRAY;
  wide.rows.assign(200'001, 7);
  EXPECT_EQ(failure(fx::encode_png(wide), ImageFormat::Png), ImageDocError::cap("image dimension exceeds cap"));
  // 20,000 x 20,000 would need more than the decoder may allocate: the header alone decides.
  EXPECT_EQ(failure(fx::png_header_only(20'000, 20'000), ImageFormat::Png),
            ImageDocError::cap("image pixel count exceeds cap"));
  // libpng refuses a zero width while reading the header, so the error is the general PNG one and
  // not the "zero-sized image" that check_caps gives.
  EXPECT_EQ(failure(fx::png_header_only(0, 10), ImageFormat::Png), decode_error("FlateDecode", "PNG decode failed"));
}

// Each case is a single row, given as packed PNG bytes together with the planes expected after
// conversion. Colour and alpha come out apart, and samples of 1 or 16 bits come out as 8 bits.
TEST(Png, LayoutsBecomeEightBitSamplesAndAlpha) {
  struct Case {
    const char* name;
    fx::PngSpec spec;
    Bytes samples;
    // An empty optional means the picture has no alpha plane at all, which differs from a plane
    // filled with 255.
    std::optional<Bytes> alpha;
    bool rgb;
  };
  // Leaves the height at 1, so the rows argument is exactly one packed row.
  auto spec = [](std::uint32_t w, int type, int depth, Bytes rows) {
    fx::PngSpec s;
    s.width = w;
    s.color_type = type;
    s.bit_depth = depth;
    s.rows = std::move(rows);
    return s;
  };
  // In the 1-bit case the top three bits 1, 0, 1 become 255, 0, 255 and the other five bits are
  // padding. In the 16-bit cases the bytes are big-endian: 0x8000 must give 128 and 0x1234 must
  // give 0x12.
  const Case cases[] = {
      {"grey 8", spec(2, PNG_COLOR_TYPE_GRAY, 8, {10, 200}), {10, 200}, std::nullopt, false},
      {"grey 16", spec(2, PNG_COLOR_TYPE_GRAY, 16, {0xFF, 0xFF, 0x80, 0x00}), {255, 128}, std::nullopt, false},
      {"grey 1", spec(3, PNG_COLOR_TYPE_GRAY, 1, {0b10100000}), {255, 0, 255}, std::nullopt, false},
      // Opaque alpha is kept all the same.
      {"grey+alpha", spec(2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {9, 255, 20, 255}), {9, 20}, Bytes{255, 255}, false},
      {"grey+alpha 16", spec(1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0x40, 0x00, 0x00, 0x00}), {64}, Bytes{0}, false},
      {"rgb 16", spec(1, PNG_COLOR_TYPE_RGB, 16, {0xFF, 0xFF, 0x00, 0x00, 0x12, 0x34}), {255, 0, 0x12}, std::nullopt, true},
      {"rgba", spec(1, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4}), {1, 2, 3}, Bytes{4}, true},
  };
  for (const Case& c : cases) {
    // Kept in a named variable because the reference taken on the next line points into it.
    const ImageEntry entry = single(fx::encode_png(c.spec));
    const auto& d = decoded(entry);
    EXPECT_EQ(d.samples, c.samples) << c.name;
    EXPECT_EQ(d.alpha, c.alpha) << c.name;
    EXPECT_EQ(d.rgb, c.rgb) << c.name;
    // These colour types carry no palette in the file, and the converter must not build one for
    // them, however few colours they use.
    EXPECT_FALSE(d.palette) << c.name;
    EXPECT_EQ(d.width, c.spec.width) << c.name;
  }
}

TEST(Png, ResolutionFromPhysBeforeTheImageData) {
  fx::PngSpec s;
  s.rows = {1, 2, 3};
  // 11,811 pixels per metre times 0.0254 is 299.9994 dots per inch. Conversion keeps the fraction,
  // while probe reports the rounded 300.
  s.phys_x = 11'811;
  s.phys_y = 11'811;
  const Bytes with = fx::encode_png(s);
  const ImageEntry entry = single(with);
  const auto& d = decoded(entry);
  ASSERT_TRUE(d.resolution);
  EXPECT_NEAR(d.resolution->first, 299.9994, 1e-9);
  auto info = probe(with);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dpi_x, 300);
  EXPECT_EQ(info->dpi_y, 300);
  EXPECT_EQ(info->format_name, "png");
  EXPECT_EQ(info->color_space, "DeviceRGB");

  // With an unknown unit the two numbers give only a pixel shape. Conversion then reports no
  // resolution, and probe falls back to 96.
  s.phys_unit = PNG_RESOLUTION_UNKNOWN;
  EXPECT_FALSE(decoded(single(fx::encode_png(s))).resolution);
  EXPECT_EQ(probe(fx::encode_png(s))->dpi_x, 96);

  fx::PngSpec plain;
  plain.rows = {1, 2, 3};
  // 0x2E23 is 11,811 and the final 1 means metres, so this chunk holds the same density as above.
  // Only its place after the image data makes it count for nothing.
  const Bytes late = fx::png_insert_before_end(fx::encode_png(plain), "pHYs", {0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1});
  EXPECT_FALSE(decoded(single(late)).resolution);
}

TEST(Png, PaletteRebuiltInFirstAppearanceOrder) {
  fx::PngSpec s;
  s.width = 4;
  s.color_type = PNG_COLOR_TYPE_PALETTE;
  s.palette = {10, 10, 10, 20, 20, 20, 30, 30, 30};
  // Index 2 is seen first and becomes 0, then 0 becomes 1 and 1 becomes 2. The row 2, 0, 2, 1
  // therefore turns into 0, 1, 0, 2, and the palette is reordered to match.
  s.rows = {2, 0, 2, 1};  // file indices
  auto entry = single(fx::encode_png(s));
  const auto& d = decoded(entry);
  ASSERT_TRUE(d.palette);
  EXPECT_EQ(d.palette->rgb, (Bytes{30, 30, 30, 10, 10, 10, 20, 20, 20}));
  EXPECT_EQ(d.palette->indices, (Bytes{0, 1, 0, 2}));
  // Pixels of a palette picture live in the palette's indices, so samples stays empty. The rgb
  // flag is still set, even though the three colours here are greys.
  EXPECT_TRUE(d.samples.empty());
  EXPECT_TRUE(d.rgb);
  EXPECT_FALSE(d.alpha);
  EXPECT_EQ(probe(fx::encode_png(s))->color_space, "DeviceRGB");

  // One alpha for each entry of the file's palette, in file order. Entry 1 is the clear one and
  // only the last pixel uses it, so the alpha plane is 255, 255, 255, 0.
  s.trns = {255, 0, 255};
  EXPECT_EQ(decoded(single(fx::encode_png(s))).alpha, (Bytes{255, 255, 255, 0}));
  // A palette whose alphas are all 255 gives no alpha plane. This differs from the grey and alpha
  // case in the layouts test, where an opaque plane is kept.
  s.trns = {255, 255, 255};
  EXPECT_FALSE(decoded(single(fx::encode_png(s))).alpha);

  // decode turns indices back into colours.
  s.trns.clear();
  auto image = decode(fx::encode_png(s), ImageFormat::Png);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->frames.size(), 1U);
  EXPECT_EQ(*image->frames[0].pixels, (Bytes{30, 30, 30, 10, 10, 10, 30, 30, 30, 20, 20, 20}));
  EXPECT_EQ(image->frames[0].bytes_per_pixel, 3);
}

TEST(Png, MoreThan256ColoursLeaveThePalette) {
  // Two palette pictures' worth of colours cannot exist in one file, but an 8-bit palette
  // picture keeps at most 256; a 16-colour file stays a palette, an RGB file never becomes one.
  fx::PngSpec rgb;
  rgb.width = 300;
  // The low byte of i goes to red and the high byte to green, so the 300 pixels all have different
  // colours: 255 is (255, 0) and 256 is (0, 1).
  for (int i = 0; i < 300; ++i) rgb.rows.insert(rgb.rows.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0});
  const ImageEntry entry = single(fx::encode_png(rgb));
  const auto& d = decoded(entry);
  EXPECT_FALSE(d.palette);
  // 300 pixels times three samples.
  EXPECT_EQ(d.samples.size(), 900U);
}

// libpng prints errors to stderr unless its handlers are replaced, and the failure helper would
// catch that. Both broken files must give the same general message.
TEST(Png, BrokenDataFailsQuietly) {
  fx::PngSpec s;
  s.width = 50;
  s.height = 50;
  s.rows.assign(50 * 50 * 3, 99);
  Bytes png = fx::encode_png(s);
  // Half the file is gone, the IEND chunk included, so the decoder runs out of data.
  png.resize(png.size() / 2);
  EXPECT_EQ(failure(png, ImageFormat::Png), decode_error("FlateDecode", "PNG decode failed"));
  Bytes bad = fx::encode_png(s);
  bad[40] ^= 0xFF;  // inside IDAT: bad CRC
  EXPECT_EQ(failure(bad, ImageFormat::Png), decode_error("FlateDecode", "PNG decode failed"));
}

// A hand-made JPEG marker sequence: SOI, the given segments, then the end of image.
Bytes jpeg_markers(std::initializer_list<Bytes> segments) {
  // No scan data is added, so these bytes suit convert and probe, which get by on the headers, and
  // not a full decode.
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), {0xFF, 0xD9, 0, 0, 0, 0});
  return out;
}

// Builds a frame header segment. Height comes before width, both big-endian, so 40 x 30 is written
// as 0, 40, 0, 30. The length stays 11, which covers the fixed fields and one three-byte component
// entry, whatever component count is passed.
Bytes sof(std::uint8_t code, std::uint16_t height, std::uint16_t width, std::uint8_t components) {
  return {0xFF, code, 0, 11, 8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
          static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), components, 1, 0x11, 0};
}

// Density counts only with a JFIF header and a real unit; otherwise probe reports 96. For
// centimetres, 118 x 2.54 is 299.72, which rounds to 300. The same files are then converted, which
// must hand back the JPEG bytes and not decoded pixels.
TEST(Jpeg, ProbeReadsTheFrameHeaderAndJfifDensity) {
  const struct {
    const char* name;
    fx::JpegSpec spec;
    std::int32_t dpi;
    const char* space;
    std::uint32_t components;
  } cases[] = {
      {"inch", {.density_unit = 1, .x_density = 300, .y_density = 300}, 300, "DeviceRGB", 3},
      {"centimetre", {.density_unit = 2, .x_density = 118, .y_density = 118}, 300, "DeviceRGB", 3},
      {"no unit", {.density_unit = 0, .x_density = 300, .y_density = 300}, 96, "DeviceRGB", 3},
      {"exif only", {.jfif = false, .exif = true}, 96, "DeviceRGB", 3},
      {"grey", {.components = 1, .density_unit = 1, .x_density = 72, .y_density = 72}, 72, "DeviceGray", 1},
      {"cmyk", {.components = 4}, 96, "DeviceCMYK", 4},
  };
  for (const auto& c : cases) {
    const Bytes jpeg = fx::encode_jpeg(c.spec);
    auto info = probe(jpeg);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->dpi_x, c.dpi) << c.name;
    EXPECT_EQ(info->dpi_y, c.dpi) << c.name;
    EXPECT_EQ(info->color_space, c.space) << c.name;
    EXPECT_EQ(info->components, c.components) << c.name;
    // The specs do not set a width, so this is the fixture's default.
    EXPECT_EQ(info->width, 8U) << c.name;
    EXPECT_EQ(info->format_name, "jpeg");
    const auto entry = single(jpeg);
    // std::get throws if the JPEG was decoded into samples, so this line also checks the kind of
    // entry.
    const auto& pass = std::get<ImageEntry::JpegPassthrough>(entry.value);
    EXPECT_EQ(pass.data, jpeg) << c.name;  // the file itself, unchanged
  }
}

TEST(Jpeg, MarkerScan) {
  // The codes 0xC4 and 0xCC lie in the same range as the frame headers, 0xC0 to 0xCF, yet they
  // mark tables. Taking either for a frame header would read a false size. The length 4 counts its
  // own two bytes and two bytes of payload.
  const Bytes dht = {0xFF, 0xC4, 0, 4, 0, 0};
  const Bytes dac = {0xFF, 0xCC, 0, 4, 0, 0};
  const Bytes app1 = {0xFF, 0xE1, 0, 4, 'x', 'y'};
  // A minimal JFIF header with unit 1 (inch) and a density of 72 both ways.
  const Bytes app0 = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 72, 0, 72, 0, 0};
  // Restart markers and fill bytes stand alone.
  const Bytes loose = {0x00, 0xFF, 0xFF, 0xD3};

  // The two tables and the loose bytes must be skipped to reach the progressive frame header. If a
  // length were read after the restart marker 0xD3, the next bytes 0xFF 0xC2 would give 65,474 and
  // the scan would run past the end.
  auto entry = single(jpeg_markers({dht, dac, loose, sof(0xC2, 40, 30, 3)}));
  const auto& pass = std::get<ImageEntry::JpegPassthrough>(entry.value);
  EXPECT_EQ(pass.width, 30U);
  EXPECT_EQ(pass.height, 40U);
  EXPECT_EQ(pass.components, 3);

  // An APP0 that is not the first segment gives no resolution.
  EXPECT_FALSE(std::get<ImageEntry::JpegPassthrough>(single(jpeg_markers({app1, app0, sof(0xC0, 2, 2, 1)})).value).resolution);
  // The same APP0, now right after the start marker, does count.
  EXPECT_EQ(std::get<ImageEntry::JpegPassthrough>(single(jpeg_markers({app0, sof(0xC0, 2, 2, 1)})).value).resolution,
            (std::pair{72.0, 72.0}));

  // Two components have no colour space of their own here and are reported as DeviceRGB, while the
  // count stays 2.
  auto info = probe(jpeg_markers({sof(0xC1, 2, 2, 2)}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->color_space, "DeviceRGB");
  EXPECT_EQ(info->components, 3U);

  // Several kinds of damage share this one error: a zero height, a zero component count, a missing
  // frame header, and a segment that claims more bytes than the file has. The oversized picture
  // differs: 65,535 x 65,535 keeps both sides within the cap but breaks the pixel limit.
  const ImageDocError no_sof = decode_error("DCTDecode", "no JPEG SOF marker");
  const struct {
    const char* name;
    Bytes bytes;
    ImageDocError want;
  } errors[] = {
      {"zero lines", jpeg_markers({sof(0xC0, 0, 5, 3)}), no_sof},
      {"zero components", jpeg_markers({sof(0xC0, 5, 5, 0)}), no_sof},
      {"only tables", jpeg_markers({dht, dac}), no_sof},
      {"segment past the end", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0, 0}, no_sof},
      {"frame header cut short", {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 5, 0}, no_sof},
      {"too short", {0xFF, 0xD8, 0xFF, 0xC0, 0}, no_sof},
      {"too many pixels", jpeg_markers({sof(0xC0, 65'535, 65'535, 3)}), ImageDocError::cap("image pixel count exceeds cap")},
  };
  for (const auto& c : errors) {
    auto result = convert(c.bytes, ImageFormat::Jpeg);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.want) << c.name;
    // Probe must refuse the same inputs, although it gives no reason.
    EXPECT_FALSE(probe(c.bytes)) << c.name;
  }
}

TEST(Jpeg, DecodeKeepsGreyAndRefusesTruncation) {
  // Passing Unrecognized makes decode sniff the bytes itself, and the format in the result tells
  // what it found.
  auto grey = decode(fx::encode_jpeg({.width = 4, .height = 2, .components = 1}), ImageFormat::Unrecognized);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->format, ImageFormat::Jpeg);
  ASSERT_EQ(grey->frames.size(), 1U);
  EXPECT_EQ(grey->frames[0].bytes_per_pixel, 1);
  EXPECT_EQ(grey->frames[0].rgb, 0);
  // 4 x 2 pixels at one byte each, with no padding between rows, so the stride equals the width.
  EXPECT_EQ(grey->frames[0].length, 8U);
  EXPECT_EQ(grey->frames[0].stride, 4U);

  fx::JpegSpec flat{.width = 16, .height = 16};
  flat.pixels.assign(16 * 16 * 3, 0);
  // Sets red only, leaving green and blue at 0, so a swap of channels in the decoder would show.
  for (std::size_t i = 0; i < flat.pixels.size(); i += 3) flat.pixels[i] = 200;
  auto rgb = decode(fx::encode_jpeg(flat), ImageFormat::Jpeg);
  ASSERT_TRUE(rgb);
  const auto& px = *rgb->frames[0].pixels;
  ASSERT_EQ(px.size(), 16U * 16 * 3);
  // JPEG is lossy, so a flat colour may come back a little off.
  EXPECT_NEAR(px[0], 200, 3);
  EXPECT_NEAR(px[1], 0, 3);

  // A gradient picture cut to two thirds keeps its headers but loses scan data. libjpeg by default
  // treats an early end as a warning and fills in the rest, so the decoder has to turn that into
  // an error.
  Bytes cut = fx::encode_jpeg({.width = 64, .height = 64});
  cut.resize(cut.size() * 2 / 3);
  EXPECT_TRUE(probe(cut));  // the header is all probing reads
  EXPECT_EQ(failure(cut, ImageFormat::Jpeg), decode_error("DCTDecode", "JPEG decode failed"));
}

// A 3 x 2 RGB picture whose pixels are numbered 1 to 6 in the red channel.
fx::TiffPageSpec numbered(std::optional<std::uint16_t> orientation) {
  fx::TiffPageSpec p;
  p.width = 3;
  p.height = 2;
  // Only red carries the number, which lets the reds helper read back the order of the pixels.
  for (std::uint8_t i = 1; i <= 6; ++i) p.data.insert(p.data.end(), {i, 0, 0});
  // An empty value leaves the orientation tag out of the file, which must behave like orientation
  // 1.
  p.orientation = orientation;
  return p;
}

// Takes every third byte from the start, so it needs RGB samples and not a grey plane.
Bytes reds(const ImageEntry::Decoded& d) {
  Bytes out;
  for (std::size_t i = 0; i < d.samples.size(); i += 3) out.push_back(d.samples[i]);
  return out;
}

TEST(Tiff, OrientationTurnsAndMirrors) {
  // Stored:  1 2 3
  //          4 5 6
  const struct {
    std::optional<std::uint16_t> orientation;
    std::uint32_t width;
    Bytes shown;
  } cases[] = {
      {std::nullopt, 3, {1, 2, 3, 4, 5, 6}},
      {1, 3, {1, 2, 3, 4, 5, 6}},
      {2, 3, {3, 2, 1, 6, 5, 4}},
      {3, 3, {6, 5, 4, 3, 2, 1}},
      {4, 3, {4, 5, 6, 1, 2, 3}},
      {5, 2, {1, 4, 2, 5, 3, 6}},
      {6, 2, {4, 1, 5, 2, 6, 3}},
      {7, 2, {6, 3, 5, 2, 4, 1}},
      {8, 2, {3, 6, 2, 5, 1, 4}},
  };
  // Orientations 5 to 8 swap the sides, so the width becomes 2. For 6, a clockwise quarter turn,
  // the stored left column 1, 4 read upwards becomes the top row 4, 1, giving 4 1 / 5 2 / 6 3.
  for (const auto& c : cases) {
    const auto entry = single(fx::encode_tiff({numbered(c.orientation)}));
    const auto& d = decoded(entry);
    EXPECT_EQ(d.width, c.width) << "orientation " << c.orientation.value_or(0);
    // The picture has six pixels either way, so the height follows from the width: 6 / 2 is 3.
    EXPECT_EQ(d.height, 6 / c.width);
    EXPECT_EQ(reds(d), c.shown) << "orientation " << c.orientation.value_or(0);

    // The same through the decoder's general path (inverted grey stored as 255 - value).
    fx::TiffPageSpec inverted{.width = 3, .height = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISWHITE,
                              .orientation = c.orientation, .data = {254, 253, 252, 251, 250, 249}};
    // The stored 254 is shown as 1 and 249 as 6, so both code paths can be compared with the same
    // expected order.
    const auto grey = single(fx::encode_tiff({inverted}));
    EXPECT_EQ(decoded(grey).width, c.width);
    EXPECT_EQ(decoded(grey).samples, c.shown) << "inverted, orientation " << c.orientation.value_or(0);
  }
}

TEST(Tiff, SampleLayouts) {
  const struct {
    const char* name;
    fx::TiffPageSpec page;
    Bytes samples;
    std::optional<Bytes> alpha;
    bool rgb;
  } cases[] = {
      {"grey 8", {.width = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {5, 250}}, {5, 250}, std::nullopt, false},
      {"grey 16", {.width = 2, .samples = 1, .bits = 16, .photometric = PHOTOMETRIC_MINISBLACK, .data = u16_native({0xFFFF, 0x8080})},
       {255, 128}, std::nullopt, false},
      {"grey+alpha", {.width = 1, .samples = 2, .photometric = PHOTOMETRIC_MINISBLACK, .extra = 1, .data = {7, 255}},
       {7}, Bytes{255}, false},
      {"rgb 16", {.width = 1, .samples = 3, .bits = 16, .data = u16_native({0, 0xFFFF, 0x0101})}, {0, 255, 1}, std::nullopt, true},
      {"rgba", {.width = 1, .samples = 4, .extra = 1, .data = {1, 2, 3, 4}}, {1, 2, 3}, Bytes{4}, true},
      {"rgba 16", {.width = 1, .samples = 4, .bits = 16, .extra = 1, .data = u16_native({0, 0, 0xFFFF, 0})}, {0, 0, 255}, Bytes{0}, true},
      // Inverted grey goes through the decoder's general path and still comes out grey.
      {"white is zero", {.width = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISWHITE, .data = {0, 255}}, {255, 0}, std::nullopt, false},
  };
  // Samples of 16 bits shrink to 8: 0x8080 becomes 128 and 0x0101 becomes 1. An extra sample is
  // split off as alpha, and is kept even when opaque.
  for (const auto& c : cases) {
    const auto entry = single(fx::encode_tiff({c.page}));
    const auto& d = decoded(entry);
    EXPECT_EQ(d.samples, c.samples) << c.name;
    EXPECT_EQ(d.alpha, c.alpha) << c.name;
    EXPECT_EQ(d.rgb, c.rgb) << c.name;
  }
  // One pixel of three 32-bit floats takes 12 bytes. The file itself is well formed, so the error
  // must name the colour type.
  fx::TiffPageSpec floats{.width = 1, .samples = 3, .bits = 32, .sample_format = SAMPLEFORMAT_IEEEFP};
  floats.data.assign(12, 0);
  EXPECT_EQ(failure(fx::encode_tiff({floats}), ImageFormat::Tiff), decode_error("TIFF", "unsupported TIFF color type"));
}

TEST(Tiff, PagesAndResolutions) {
  // Each page tests another resolution rule: different values across and down with the unit left
  // out, which TIFF reads as inches, then centimetres, and then no unit at all.
  fx::TiffPageSpec a = numbered(std::nullopt);
  a.x_resolution = 300;
  a.y_resolution = 150;
  fx::TiffPageSpec b = numbered(6);
  b.x_resolution = 118.11f;
  b.y_resolution = 118.11f;
  b.resolution_unit = RESUNIT_CENTIMETER;
  b.rows_per_strip = 1;  // two strips
  fx::TiffPageSpec c = numbered(std::nullopt);
  c.x_resolution = 300;
  c.y_resolution = 300;
  c.resolution_unit = RESUNIT_NONE;
  const Bytes file = fx::encode_tiff({a, b, c});
  auto entries = convert(file, ImageFormat::Tiff);
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 3U);
  EXPECT_EQ(decoded((*entries)[0]).resolution, (std::pair{300.0, 150.0}));
  ASSERT_TRUE(decoded((*entries)[1]).resolution);
  // 118.11 per centimetre times 2.54 is 299.9994. The tolerance is wider than in the PNG test
  // because 118.11 has no exact float value.
  EXPECT_NEAR(decoded((*entries)[1]).resolution->first, 299.9994, 1e-3);
  EXPECT_EQ(decoded((*entries)[1]).width, 2U);
  // The second page is stored in two strips and also turned, so this checks that rows are joined
  // in order before the orientation is applied.
  EXPECT_EQ(reds(decoded((*entries)[1])), (Bytes{4, 1, 5, 2, 6, 3}));
  // Without a unit the value 300 cannot be turned into dots per inch, so it is dropped.
  EXPECT_FALSE(decoded((*entries)[2]).resolution);
  // The numbers probe reports are those of the first page, whose vertical resolution of 150 is
  // found on no other page.
  auto info = probe(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dpi_x, 300);
  EXPECT_EQ(info->dpi_y, 150);
  EXPECT_EQ(info->format_name, "tiff");

  // Reaching the picture limit shortens the result and is not an error.
  auto first = convert(file, ImageFormat::Tiff, DecodeLimits{.max_pictures = 1});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1U);
  auto image = decode(file, ImageFormat::Tiff);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->frames.size(), 3U);
}

// Patches a little-endian 32-bit value.
void poke32(Bytes& b, std::size_t at, std::uint32_t v) {
  // Writes the lowest byte first. There is no bounds check, so all four bytes from the given
  // position must exist.
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t peek32(const Bytes& b, std::size_t at) {
  // The last byte is widened to an unsigned type before the shift, since a byte of 0x80 or more
  // shifted by 24 would not fit a signed int.
  return b[at] | (b[at + 1] << 8U) | (b[at + 2] << 16U) | (std::uint32_t{b[at + 3]} << 24U);
}

// Position of the entry with the given tag in the first IFD of a little-endian TIFF.
std::size_t entry_of(const Bytes& b, std::uint16_t tag) {
  const std::size_t ifd = peek32(b, 4);
  const std::size_t n = b[ifd] | (b[ifd + 1] << 8U);
  for (std::size_t i = 0; i < n; ++i) {
    // A directory is a two-byte count followed by entries of 12 bytes: tag at 0, type at 2, count
    // at 4, and value or offset at 8. The callers' + 2 and + 8 are these places.
    const std::size_t at = ifd + 2 + 12 * i;
    if ((b[at] | (b[at + 1] << 8U)) == tag) return at;
  }
  // 0 stands for "not found". No entry can begin there, because the first 8 bytes are the file
  // header.
  return 0;
}

TEST(Tiff, HostileContainers) {
  const Bytes good = fx::encode_tiff({numbered(std::nullopt)});
  // The patches below assume little-endian files, which libtiff writes on a little-endian machine.
  // Anywhere else the test stops here.
  ASSERT_EQ(peek32(good, 0) & 0xFFFF, 0x4949U);
  const std::size_t ifd = peek32(good, 4);
  const std::size_t n = good[ifd] | (good[ifd + 1] << 8U);
  // The offset of the next directory sits right after the last entry.
  const std::size_t next = ifd + 2 + 12 * n;
  const ImageDocError malformed = decode_error("TIFF", "malformed TIFF container");

  Bytes loop = good;
  // The directory names itself as its successor, so a reader that follows the chain without a
  // check would not finish.
  poke32(loop, next, static_cast<std::uint32_t>(ifd));
  Bytes past = good;
  // Three bytes before the end there is room for the entry count but not for a single entry.
  poke32(past, 4, static_cast<std::uint32_t>(good.size() - 3));
  Bytes strip_outside = good;
  // Tag 273 holds the strip offsets. The page has one strip, so the value field is the offset
  // itself, and here it points just past the last byte.
  poke32(strip_outside, entry_of(good, 273) + 8, static_cast<std::uint32_t>(good.size()));
  Bytes no_counts = good;
  no_counts[entry_of(good, 279)] = 0x01;  // the byte counts entry becomes tag 0x0101
  Bytes magic = good;
  // A classic TIFF has 42 in this place; 43 marks a BigTIFF, which has another layout.
  magic[2] = 43;
  Bytes mixed = good;
  // The file now starts with "IM", which is neither of the two byte order marks.
  mixed[1] = 'M';

  // A chain of 4,097 directories, each a copy of a tiny directory with no entries.
  Bytes chain = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (std::uint32_t i = 0; i < 4097; ++i) {
    chain.insert(chain.end(), {0, 0});
    // The size plus 4 is the position after the pointer about to be written, where the next
    // directory starts. The first one lies at 8, so its pointer is written at 10 and holds 14. The
    // last pointer is 0 and ends the chain.
    fx::put_le(chain, i + 1 < 4097 ? chain.size() + 4 : 0, 4);
  }
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"loop", loop}, {"directory past the end", past}, {"strip outside", strip_outside},
      {"no byte counts", no_counts}, {"wrong magic", magic}, {"mixed byte order", mixed},
      {"4097 directories", chain}, {"header only", {'I', 'I', 42, 0, 0, 0, 0, 0}},
  };
  // Eight kinds of damage give one and the same error, so the case name is needed to tell which
  // row failed.
  for (const auto& c : cases) EXPECT_EQ(failure(c.bytes, ImageFormat::Tiff), malformed) << c.name;

  // A directory the container accepts but the decoder cannot open (no image size).
  EXPECT_EQ(failure({'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ImageFormat::Tiff),
            decode_error("TIFF", "TIFF IFD open failed"));

  // Huge sizes are refused before any sample is read.
  fx::TiffPageSpec tiny{.width = 1, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .data = {1}};
  Bytes huge = fx::encode_tiff({tiny});
  // Tags 256 and 257 are width and height. Their type is changed to 4, a 32-bit value, because the
  // sizes patched in below do not fit 16 bits.
  for (std::uint16_t tag : {256, 257}) huge[entry_of(huge, tag) + 2] = 4;  // LONG sizes
  poke32(huge, entry_of(huge, 256) + 8, 200'001);
  EXPECT_EQ(failure(huge, ImageFormat::Tiff), ImageDocError::cap("image dimension exceeds cap"));
  // 100,000 x 100,000 passes the side limit but gives 10,000,000,000 pixels.
  poke32(huge, entry_of(huge, 256) + 8, 100'000);
  poke32(huge, entry_of(huge, 257) + 8, 100'000);
  EXPECT_EQ(failure(huge, ImageFormat::Tiff), ImageDocError::cap("image pixel count exceeds cap"));
  // 1 x 50 is within the caps, so decoding starts, but the file holds one byte of samples for 50
  // rows and the read fails.
  poke32(huge, entry_of(huge, 256) + 8, 1);
  poke32(huge, entry_of(huge, 257) + 8, 50);
  EXPECT_EQ(failure(huge, ImageFormat::Tiff), decode_error("TIFF", "TIFF IFD decode failed"));
}

TEST(Tiff, ValueHelpers) {
  // The arguments after the bytes are the big-endian flag, the TIFF type and the count. Type 3
  // takes two bytes a value and type 4 takes four.
  EXPECT_EQ(read_tiff_values(Bytes{1, 0, 2, 0}, false, 3, 2), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(read_tiff_values(Bytes{0, 1, 0, 2}, true, 3, 2), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(read_tiff_values(Bytes{0, 0, 1, 0}, true, 4, 1), (std::vector<std::uint32_t>{256}));
  // Two values of two bytes need 4 bytes, and 3 are given. The result is empty as a whole; the one
  // complete value is not returned.
  EXPECT_EQ(read_tiff_values(Bytes{1, 0, 2}, false, 3, 2), std::nullopt);
  // Type 5 is refused although its bytes are there.
  EXPECT_EQ(read_tiff_values(Bytes{1, 0, 0, 0}, false, 5, 1), std::nullopt);

  // An entry at 0 whose value field points at 12: 600 / 2, then a zero denominator at 20.
  Bytes page(28, 0);
  // The value field of an entry at 0 starts at byte 8. Its low byte is enough here, since the
  // other bytes are zero and the order is little-endian.
  page[8] = 12;
  poke32(page, 12, 600);
  poke32(page, 16, 2);
  EXPECT_EQ(tiff_resolution(page, false, 0), 300.0);
  // Bytes 20 to 27 are all zero, so this is 0 / 0 and must give no resolution instead of a
  // division by zero.
  page[8] = 20;
  EXPECT_EQ(tiff_resolution(page, false, 0), std::nullopt);
  page[8] = 24;  // 8 bytes would pass the end
  EXPECT_EQ(tiff_resolution(page, false, 0), std::nullopt);
  // Here the entry itself does not fit: it would need bytes 20 to 31 of a 28-byte buffer.
  EXPECT_EQ(tiff_resolution(page, false, 20), std::nullopt);
}

TEST(Gif, FramesWithAlphaAndDisposal) {
  // Frame 1 paints the screen red; frame 2 paints its top-left pixel green and is undone
  // (disposal 2: to the background); frame 3 paints the bottom-right blue with index 0 transparent.
  const Bytes gif = fx::encode_gif(2, 2, {
                                             {.width = 2, .height = 2, .indices = {1, 1, 1, 1}},
                                             {.width = 1, .height = 1, .indices = {2}, .disposal = 2},
                                             {.left = 1, .top = 1, .width = 1, .height = 1, .indices = {3}, .transparent = 0},
                                         });
  auto entries = convert(gif, ImageFormat::Gif);
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 3U);
  // These hold for each frame, including the first one, which is fully opaque.
  for (const auto& e : *entries) {
    EXPECT_TRUE(decoded(e).alpha);
    EXPECT_TRUE(decoded(e).rgb);
    EXPECT_FALSE(decoded(e).resolution);
  }
  // The second picture is the whole screen, not just the painted pixel: green at the top left and
  // frame 1's red in the other three.
  EXPECT_EQ(decoded((*entries)[1]).samples, (Bytes{0, 255, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}));
  EXPECT_EQ(decoded((*entries)[2]).samples, (Bytes{0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255}));
  // Undoing frame 2 clears its pixel to transparent black, so the top left has alpha 0 here while
  // the red left by frame 1 stays opaque.
  EXPECT_EQ(decoded((*entries)[2]).alpha, (Bytes{0, 255, 255, 255}));

  auto image = decode(gif, ImageFormat::Gif);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->frames.size(), 3U);
  EXPECT_EQ(image->frames[0].bytes_per_pixel, 4);
  EXPECT_EQ(image->frames[0].alpha, 1);
  // Decode keeps alpha as a fourth byte of each pixel, 16 bytes for 2 x 2, whereas convert returns
  // colour and alpha as separate planes.
  EXPECT_EQ(*image->frames[0].pixels, (Bytes{255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}));
  auto first = decode(gif, ImageFormat::Gif, DecodeLimits{.max_pictures = 1});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frames.size(), 1U);
  EXPECT_EQ(probe(gif)->format_name, "gif");
}

TEST(Gif, RestoreToPreviousAndInterlace) {
  // Frame 2 paints the left column green and asks to be undone to what was there before
  // (disposal 3); frame 3 then shows frame 1's red again where frame 2 had painted. Frame 1 is
  // interlaced: its rows 0 to 4 are 1, 2, 3, 1, 2 (red, green, blue, red, green).
  const Bytes gif = fx::encode_gif(
      2, 5, {
                {.width = 2, .height = 5, .indices = {1, 1, 2, 2, 3, 3, 1, 1, 2, 2}, .interlace = true},
                {.width = 1, .height = 5, .indices = {2, 2, 2, 2, 2}, .disposal = 3},
                {.left = 1, .top = 0, .width = 1, .height = 1, .indices = {3}},
            });
  auto entries = convert(gif, ImageFormat::Gif);
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 3U);
  const Bytes red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255};
  auto pixel = [&](std::size_t frame, std::size_t x, std::size_t y) {
    const auto& s = decoded((*entries)[frame]).samples;
    // The screen is two pixels wide and the samples are RGB, so pixel (1, 2) starts at (2 * 2 + 1)
    // * 3 = 15.
    return Bytes(s.begin() + static_cast<std::ptrdiff_t>((y * 2 + x) * 3),
                 s.begin() + static_cast<std::ptrdiff_t>((y * 2 + x) * 3 + 3));
  };
  const Bytes column[5] = {red, green, blue, red, green};
  for (std::size_t y = 0; y < 5; ++y) {
    EXPECT_EQ(pixel(0, 0, y), column[y]) << "row " << y;
    EXPECT_EQ(pixel(1, 0, y), green) << "row " << y;
    // Frame 2 turned the whole left column green. Seeing frame 1's colours again proves that its
    // content was saved before frame 2 painted.
    EXPECT_EQ(pixel(2, 0, y), column[y]) << "row " << y;
  }
  EXPECT_EQ(pixel(2, 1, 0), blue);
  // Frame 3 covers only row 0 of the right column, so row 1 still shows frame 1's green.
  EXPECT_EQ(pixel(2, 1, 1), green);
}

TEST(Gif, HostileAnimations) {
  const Bytes one = fx::encode_gif(4, 4, {{.width = 4, .height = 4, .indices = Bytes(16, 1)}});
  Bytes cut = one;
  // Six bytes reach back over the trailer and the block terminator into the compressed pixels, so
  // the frame itself is incomplete.
  cut.resize(cut.size() - 6);
  EXPECT_EQ(failure(cut, ImageFormat::Gif), decode_error("GIF", "GIF frame decode failed"));
  EXPECT_EQ(failure({'G', 'I', 'F', '8', '9', 'a', 1}, ImageFormat::Gif), decode_error("GIF", "GIF open failed"));
  // A file with a valid header and no pictures is an error, not an empty result.
  EXPECT_EQ(failure(fx::encode_gif(4, 4, {}), ImageFormat::Gif), decode_error("GIF", "no GIF frames"));
  // The screen size decides, although the frame inside it is a proper 1 x 1.
  EXPECT_EQ(failure(fx::encode_gif(0, 4, {{.width = 1, .height = 1, .indices = {1}}}), ImageFormat::Gif),
            decode_error("image", "zero-sized image"));
  // A screen too large for the caps is refused before its canvas is made.
  Bytes wide = one;
  // Bytes 6 to 9 hold the screen's width and height, so both become 65,535. Each side is within
  // the cap, but the product is far above the pixel limit.
  wide[6] = 0xFF;
  wide[7] = 0xFF;
  wide[8] = 0xFF;
  wide[9] = 0xFF;
  EXPECT_EQ(failure(wide, ImageFormat::Gif), ImageDocError::cap("image pixel count exceeds cap"));

  // Many frames: at most 4,096 are read, and all of them together stay within a byte budget.
  std::vector<fx::GifFrameSpec> frames(4100, fx::GifFrameSpec{.indices = {1}});
  const Bytes many = fx::encode_gif(1, 1, frames);
  auto all = convert(many, ImageFormat::Gif);
  ASSERT_TRUE(all);
  // The frames beyond the limit are dropped without an error.
  EXPECT_EQ(all->size(), 4096U);
  // Even one byte for each of the 4,096 frames would pass 400. Unlike the picture limit, the byte
  // budget ends in an error, and it shares its message with the pixel cap.
  auto budget = convert(many, ImageFormat::Gif, DecodeLimits{.max_total_bytes = 400});
  ASSERT_FALSE(budget);
  EXPECT_EQ(budget.error(), ImageDocError::cap("image pixel count exceeds cap"));
}

TEST(BmpAndWebp, DecodeAndFail) {
  const Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
  auto bmp = decode(fx::encode_bmp24(2, 2, rgb), ImageFormat::Unrecognized);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->format, ImageFormat::Bmp);
  // The file stores rows from the bottom up, in blue, green, red order and padded to 8 bytes. An
  // exact match shows that the decoder undoes all three.
  EXPECT_EQ(*bmp->frames[0].pixels, rgb);
  EXPECT_EQ(probe(fx::encode_bmp24(2, 2, rgb))->format_name, "bmp");

  auto webp = decode(fx::encode_webp_lossless(2, 2, rgb, false), ImageFormat::WebP);
  ASSERT_TRUE(webp);
  EXPECT_EQ(*webp->frames[0].pixels, rgb);
  // The first alpha is 1, not 0: a lossless WebP encoder may change the colour of fully
  // transparent pixels, but must keep all others. The small value would also reveal colours scaled
  // by alpha.
  const Bytes rgba = {1, 2, 3, 1, 4, 5, 6, 128};
  auto translucent = single(fx::encode_webp_lossless(2, 1, rgba, true));
  EXPECT_EQ(decoded(translucent).alpha, (Bytes{1, 128}));
  EXPECT_EQ(decoded(translucent).samples, (Bytes{1, 2, 3, 4, 5, 6}));
  auto info = probe(fx::encode_webp_lossless(2, 2, rgb, false));
  ASSERT_TRUE(info);
  // Probe accepts WebP but has no format name for it.
  EXPECT_EQ(info->format_name, "n/a");

  Bytes bad_bmp = fx::encode_bmp24(2, 2, rgb);
  // 20 bytes end inside the 54-byte header, well before any pixel.
  bad_bmp.resize(20);
  EXPECT_EQ(failure(bad_bmp, ImageFormat::Bmp), decode_error("BMP", "decode failed"));
  Bytes bad_webp = fx::encode_webp_lossless(2, 2, rgb, false);
  bad_webp.resize(bad_webp.size() - 4);
  EXPECT_EQ(failure(bad_webp, ImageFormat::WebP), decode_error("WEBP", "decode failed"));
  // A BMP header stating a huge picture is refused before the decoder allocates.
  Bytes huge = fx::encode_bmp24(2, 2, rgb);
  // The width field is at byte 18, after the 14-byte file header and the 4-byte size of the info
  // header.
  poke32(huge, 18, 200'001);
  EXPECT_EQ(failure(huge, ImageFormat::Bmp), ImageDocError::cap("image dimension exceeds cap"));
}

TEST(Decode, UnrecognizedInputs) {
  const Bytes text = {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'};
  // Besides the message, this fixes a kind of its own and an empty subject, so callers can tell
  // unknown input from a failed decode.
  EXPECT_EQ(failure(text, ImageFormat::Unrecognized),
            (ImageDocError{ImageDocError::Kind::UnrecognizedFormat, {}, "not a recognized image format"}));
  EXPECT_FALSE(probe(text));
  // Half a PNG signature is not enough for probe either.
  EXPECT_FALSE(probe(Bytes{0x89, 'P', 'N', 'G'}));
  fx::PngSpec s;
  s.rows = {1, 2, 3};
  auto png = decode(fx::encode_png(s), ImageFormat::Unrecognized);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->format, ImageFormat::Png);
  EXPECT_EQ(*png->frames[0].pixels, (Bytes{1, 2, 3}));
}

TEST(SplitAlpha, PixelsAndShortInputs) {
  using Pair = std::pair<Bytes, Bytes>;
  // The second argument is the number of colour bytes, so a pixel takes one more: 4 bytes here and
  // 2 in the next check.
  EXPECT_EQ(split_alpha(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 3), (Pair{{1, 2, 3, 5, 6, 7}, {4, 8}}));
  EXPECT_EQ(split_alpha(Bytes{1, 2, 3, 4, 5}, 1), (Pair{{1, 3}, {2, 4}}));  // trailing byte ignored
  // Three bytes are less than one 4-byte pixel, so both planes are empty.
  EXPECT_EQ(split_alpha(Bytes{1, 2, 3}, 3), Pair{});
  EXPECT_EQ(split_alpha(Bytes{}, 1), Pair{});
}

TEST(Corpus, ImagesConvert) {
  const std::filesystem::path root = std::filesystem::path(TAVREL_CORPUS_DIR) / "images";
  // The corpus is optional: without it the test is reported as skipped, not as passed.
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "no corpus at " << root;
  int seen = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const Bytes bytes = fx::read_file(item.path());
    const ImageFormat format = sniff(bytes);
    // Files that are not images, such as notes beside them, are passed over. Anything that sniffs
    // as an image must decode.
    if (format == ImageFormat::Unrecognized) continue;
    auto image = decode(bytes, format);
    ASSERT_TRUE(image) << item.path() << ": " << image.error().subject << " " << image.error().message;
    ASSERT_FALSE(image->frames.empty());
    for (const auto& f : image->frames) {
      // Widening the first factor makes the whole product size_t, so a large picture does not wrap
      // at 32 bits. Equality also means that rows carry no padding.
      EXPECT_EQ(f.length, std::size_t{f.width} * f.height * f.bytes_per_pixel) << item.path();
      EXPECT_EQ(f.pixels->size(), f.length);
    }
    EXPECT_TRUE(probe(bytes)) << item.path();
    ++seen;
  }
  // Without this check, a folder with no recognized image would pass with nothing tested.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace tavrel::pdf_image::imagedoc
