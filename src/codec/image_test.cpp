#include "codec/image.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "codec/testing/fixtures.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace tavrel::codec {
namespace {

using namespace fixtures;

// A small colourful test picture: pixel (x, y) = (40x + 3, 50y + 7, 10x + 20y).
RgbImage pattern(std::uint32_t w, std::uint32_t h) {
  RgbImage img{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      img.pixels.push_back(static_cast<std::uint8_t>(40 * x + 3));
      img.pixels.push_back(static_cast<std::uint8_t>(50 * y + 7));
      img.pixels.push_back(static_cast<std::uint8_t>(10 * x + 20 * y));
    }
  }
  return img;
}

void put_u32be(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// A PNG whose IHDR claims the given size, followed by an empty IDAT.
Bytes png_header_only(std::uint32_t w, std::uint32_t h) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes chunk = {'I', 'H', 'D', 'R'};
  put_u32be(chunk, w);
  put_u32be(chunk, h);
  chunk.insert(chunk.end(), {8, 2, 0, 0, 0});
  put_u32be(out, 13);
  out.insert(out.end(), chunk.begin(), chunk.end());
  put_u32be(out, static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  const Bytes idat = {'I', 'D', 'A', 'T'};
  put_u32be(out, 0);
  out.insert(out.end(), idat.begin(), idat.end());
  put_u32be(out, static_cast<std::uint32_t>(crc32(0, idat.data(), 4)));
  return out;
}

// A BMP with a 40-byte info header; `extra` goes between header and pixel data (masks, palette).
Bytes bmp(std::int32_t w, std::int32_t h, int bpp, std::uint32_t compression, const Bytes& extra,
          const Bytes& pixels, std::uint32_t colors_used = 0) {
  Bytes out = {'B', 'M'};
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(extra.size());
  put_le(out, offset + pixels.size(), 4);
  put_le(out, 0, 4);
  put_le(out, offset, 4);
  put_le(out, 40, 4);
  put_le(out, static_cast<std::uint32_t>(w), 4);
  put_le(out, static_cast<std::uint32_t>(h), 4);
  put_le(out, 1, 2);
  put_le(out, static_cast<std::uint64_t>(bpp), 2);
  put_le(out, compression, 4);
  put_le(out, pixels.size(), 4);
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, colors_used, 4);
  put_le(out, 0, 4);
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

TEST(Sniff, RecognisesFormatsByContent) {
  struct Case {
    Bytes head;
    std::optional<Format> format;
  };
  const Case cases[] = {
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, Format::Png},
      {{0xff, 0xd8, 0xff, 0xe0}, Format::Jpeg},
      {{'G', 'I', 'F', '8', '9', 'a'}, Format::Gif},
      {{'G', 'I', 'F', '8', '7', 'a'}, Format::Gif},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, Format::WebP},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, std::nullopt},
      {{'I', 'I', '*', 0}, Format::Tiff},
      {{'M', 'M', 0, '*'}, Format::Tiff},
      {{'B', 'M'}, Format::Bmp},
      {{'G', 'I', 'F', '8', '8', 'a'}, std::nullopt},
      {{0x89, 'P', 'N'}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_format(c.head), c.format);
}

TEST(Decode, UnknownContentHasTheFixedMessage) {
  for (const Bytes& data : {Bytes{}, Bytes{'h', 'e', 'l', 'l', 'o'}, Bytes(100, 0)}) {
    auto result = decode_quietly(data);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "The image format could not be determined");
  }
}

TEST(Decode, PngColourTypesBecomeRgb) {
  const RgbImage expected = pattern(5, 3);
  EXPECT_EQ(*decode_quietly(png_simplified(5, 3, PNG_FORMAT_RGB, expected.pixels.data())), expected);

  // Grey is copied into the three channels.
  const Bytes grey = {0, 128, 255, 7};
  const auto g = decode_quietly(png_simplified(2, 2, PNG_FORMAT_GRAY, grey.data()));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->pixels, (Bytes{0, 0, 0, 128, 128, 128, 255, 255, 255, 7, 7, 7}));

  // Alpha is composited over white.
  const Bytes rgba = {10, 20, 30, 0, 40, 50, 60, 128};
  const auto a = decode_quietly(png_simplified(2, 1, PNG_FORMAT_RGBA, rgba.data()));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->pixels, (Bytes{255, 255, 255, 147, 152, 157}));

  // A palette image is expanded.
  const Bytes map = {255, 0, 0, 0, 0, 255};
  const Bytes idx = {1, 0, 0, 1};
  const auto p = decode_quietly(png_simplified(2, 2, PNG_FORMAT_RGB_COLORMAP, idx.data(), map.data(), 2));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pixels, (Bytes{0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 255}));
}

TEST(Decode, SixteenBitPngIsReducedToEightBits) {
  // Written without gamma conversion: a 16-bit grey PNG built by hand through libpng.
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_write_to(png, out);
  png_set_IHDR(png, info, 3, 1, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::uint8_t row[6] = {0xff, 0xff, 0x80, 0x80, 0x00, 0x00};
  png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  const auto decoded = decode_quietly(out);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, (Bytes{255, 255, 255, 128, 128, 128, 0, 0, 0}));
}

TEST(Decode, BrokenPngFailsQuietly) {
  const RgbImage img = pattern(8, 8);
  Bytes data = png_simplified(8, 8, PNG_FORMAT_RGB, img.pixels.data());
  Bytes truncated(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2));
  auto r1 = decode_quietly(truncated);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().message.rfind("PNG: ", 0), 0U) << r1.error().message;
  data[40] ^= 0xff;  // corrupt a chunk: CRC error
  EXPECT_FALSE(decode_quietly(data));
}

TEST(Decode, HugeDimensionsAreRefusedBeforeAllocating) {
  auto r = decode_quietly(png_header_only(100000, 100000));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("memory limit"), std::string::npos) << r.error().message;
  auto b = decode_quietly(bmp(70000, 70000, 24, 0, {}, {}));
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().message.find("memory limit"), std::string::npos) << b.error().message;
}

TEST(Decode, JpegColourAndGrey) {
  Bytes data;
  const Bytes flat(16 * 16 * 3, 0);
  Bytes colour;
  for (int i = 0; i < 16 * 16; ++i) colour.insert(colour.end(), {200, 60, 30});
  ASSERT_TRUE(stbi_write_jpg_to_func(append_stb, &data, 16, 16, 3, colour.data(), 100));
  auto c = decode_quietly(data);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->width, 16U);
  ASSERT_EQ(c->height, 16U);
  for (std::size_t i = 0; i < c->pixels.size(); i += 3) {
    EXPECT_NEAR(c->pixels[i], 200, 4);
    EXPECT_NEAR(c->pixels[i + 1], 60, 4);
    EXPECT_NEAR(c->pixels[i + 2], 30, 4);
  }
  Bytes grey_data;
  const Bytes grey(8 * 8, 90);
  ASSERT_TRUE(stbi_write_jpg_to_func(append_stb, &grey_data, 8, 8, 1, grey.data(), 100));
  auto g = decode_quietly(grey_data);
  ASSERT_TRUE(g);
  for (std::uint8_t v : g->pixels) EXPECT_NEAR(v, 90, 2);

  Bytes broken = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0};
  auto b = decode_quietly(broken);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message.rfind("JPEG: ", 0), 0U) << b.error().message;
}

Bytes gif_bytes(bool interlace, int transparent) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* d, int n) {
    auto* o = static_cast<Bytes*>(g->UserData);
    o->insert(o->end(), d, d + n);
    return n;
  }, &error);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 3, 9, 2, 0, map);
  if (transparent >= 0) {
    GifByteType gce[4] = {0x01, 0, 0, static_cast<GifByteType>(transparent)};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  }
  EGifPutImageDesc(gif, 0, 0, 3, 9, interlace, nullptr);
  // Row y holds colour index y % 4 except pixel 0, which holds 2 (green).
  std::vector<std::vector<GifPixelType>> rows(9);
  for (int y = 0; y < 9; ++y) rows[static_cast<std::size_t>(y)] = {2, static_cast<GifPixelType>(y % 4), static_cast<GifPixelType>(y % 4)};
  if (interlace) {
    for (int pass = 0; pass < 4; ++pass) {
      const int starts[4] = {0, 4, 2, 1};
      const int steps[4] = {8, 8, 4, 2};
      for (int y = starts[pass]; y < 9; y += steps[pass]) EGifPutLine(gif, rows[static_cast<std::size_t>(y)].data(), 3);
    }
  } else {
    for (auto& row : rows) EGifPutLine(gif, row.data(), 3);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(Decode, GifFirstFramePaletteTransparencyAndInterlace) {
  for (bool interlace : {false, true}) {
    auto img = decode_quietly(gif_bytes(interlace, 1));
    ASSERT_TRUE(img) << img.error().message;
    ASSERT_EQ(img->width, 3U);
    ASSERT_EQ(img->height, 9U);
    for (std::uint32_t y = 0; y < 9; ++y) {
      const std::uint8_t* row = img->pixels.data() + y * 9;
      EXPECT_EQ((Bytes{row[0], row[1], row[2]}), (Bytes{0, 255, 0})) << y;
      Bytes want;
      switch (y % 4) {
        case 0: want = {0, 0, 0}; break;
        case 1: want = {255, 255, 255}; break;  // transparent red shows white
        case 2: want = {0, 255, 0}; break;
        default: want = {0, 0, 255}; break;
      }
      EXPECT_EQ((Bytes{row[3], row[4], row[5]}), want) << y << " interlace " << interlace;
    }
  }
  Bytes truncated = gif_bytes(false, -1);
  truncated.resize(truncated.size() - 10);
  EXPECT_FALSE(decode_quietly(truncated));
}

TEST(Decode, WebpLosslessRoundTrip) {
  const RgbImage img = pattern(6, 4);
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGB(img.pixels.data(), 6, 4, 18, &out);
  ASSERT_GT(size, 0U);
  const Bytes data(out, out + size);
  WebPFree(out);
  EXPECT_EQ(*decode_quietly(data), img);
  Bytes cut(data.begin(), data.begin() + 20);
  EXPECT_FALSE(decode_quietly(cut));
}

TEST(Decode, TiffRgbAndSixteenBitGrey) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto path = dir / ("tavrel-codec-" + std::to_string(::getpid()) + ".tif");
  const RgbImage img = pattern(4, 3);
  {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 3);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    for (std::uint32_t y = 0; y < 3; ++y) {
      TIFFWriteScanline(tif, const_cast<std::uint8_t*>(img.pixels.data()) + y * 12, y, 0);
    }
    TIFFClose(tif);
  }
  EXPECT_EQ(*decode_quietly(read_file(path)), img);
  {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    std::uint16_t row[2] = {0xffff, 0x0000};
    TIFFWriteScanline(tif, row, 0, 0);
    TIFFClose(tif);
  }
  auto grey = decode_quietly(read_file(path));
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->pixels, (Bytes{255, 255, 255, 0, 0, 0}));
  Bytes data = read_file(path);
  data.resize(12);
  auto broken = decode_quietly(data);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message.rfind("TIFF: ", 0), 0U);
  std::filesystem::remove(path);
}

TEST(Decode, BmpVariants) {
  struct Case {
    const char* name;
    Bytes file;
    std::uint32_t w, h;
    Bytes pixels;
  };
  const Bytes bgrx_palette = {0, 0, 255, 0, 255, 0, 0, 0};  // red, blue
  const Case cases[] = {
      // 24-bit bottom-up, rows padded to 4 bytes: file rows are bottom first.
      {"24-bit", bmp(1, 2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}), 1, 2, {6, 5, 4, 3, 2, 1}},
      // 32-bit top-down, the fourth byte ignored.
      {"32-bit", bmp(2, -1, 32, 0, {}, {1, 2, 3, 9, 4, 5, 6, 9}), 2, 1, {3, 2, 1, 6, 5, 4}},
      // 1-bit palette, 9 pixels wide: bits 1,0,0,0,0,0,0,0 | 1.
      {"1-bit", bmp(9, 1, 1, 0, bgrx_palette, {0x80, 0x80, 0, 0}, 2), 9, 1,
       {0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255}},
      // 16-bit default 5-5-5: pure red 0x7c00 and white 0x7fff.
      {"16-bit 555", bmp(2, 1, 16, 0, {}, {0x00, 0x7c, 0xff, 0x7f}), 2, 1, {255, 0, 0, 255, 255, 255}},
      // 16-bit 5-6-5 bit fields: pure green 0x07e0.
      {"16-bit 565", bmp(1, 1, 16, 3, {0x00, 0xf8, 0, 0, 0xe0, 0x07, 0, 0, 0x1f, 0, 0, 0}, {0xe0, 0x07, 0, 0}), 1, 1, {0, 255, 0}},
      // RLE8: a run of 2 of index 1, end of line, a literal of 3 (0, 1, 0), end of bitmap.
      {"RLE8", bmp(3, 2, 8, 1, bgrx_palette, {2, 1, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1}, 2), 3, 2,
       {255, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0}},
      // RLE4: a run of 3 alternating 1,0; a delta that leaves the rest black.
      {"RLE4", bmp(4, 1, 4, 2, bgrx_palette, {3, 0x10, 0, 1}, 2), 4, 1,
       {0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto img = decode_quietly(c.file);
    ASSERT_TRUE(img) << c.name << ": " << img.error().message;
    EXPECT_EQ(img->width, c.w) << c.name;
    EXPECT_EQ(img->height, c.h) << c.name;
    EXPECT_EQ(img->pixels, c.pixels) << c.name;
  }
  const Bytes broken[] = {
      bmp(4, 4, 24, 0, {}, {1, 2, 3}),     // truncated pixels
      bmp(0, 4, 24, 0, {}, {}),            // zero width
      bmp(1, 1, 7, 0, {}, {0, 0, 0, 0}),   // bad depth
      bmp(1, 1, 24, 4, {}, {0, 0, 0, 0}),  // embedded JPEG
      bmp(2, 2, 8, 1, bgrx_palette, {2}, 2),  // truncated RLE
      Bytes{'B', 'M', 0, 0},
  };
  for (const auto& data : broken) {
    auto r = decode_quietly(data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("BMP: ", 0), 0U) << r.error().message;
  }
}

TEST(Resize, TriangleFilterValues) {
  auto grey_row = [](std::initializer_list<std::uint8_t> values) {
    RgbImage img{static_cast<std::uint32_t>(values.size()), 1, {}};
    for (auto v : values) img.pixels.insert(img.pixels.end(), {v, v, v});
    return img;
  };
  auto firsts = [](const RgbImage& img) {
    Bytes out;
    for (std::size_t i = 0; i < img.pixels.size(); i += 3) out.push_back(img.pixels[i]);
    return out;
  };
  // Enlarging interpolates between pixel centres.
  EXPECT_EQ(firsts(*resize_triangle(grey_row({0, 100}), 4, 1)), (Bytes{0, 25, 75, 100}));
  // Shrinking widens the support to two source pixels each side.
  EXPECT_EQ(firsts(*resize_triangle(grey_row({0, 0, 100, 100}), 2, 1)), (Bytes{14, 86}));
  // A flat image stays flat at any size.
  RgbImage flat{7, 5, Bytes(7 * 5 * 3, 77)};
  for (auto [w, h] : {std::pair{3U, 2U}, {20U, 11U}, {1U, 1U}, {7U, 1U}}) {
    auto r = resize_triangle(flat, w, h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pixels, Bytes(std::size_t{w} * h * 3, 77));
  }
}

TEST(Resize, SameSizeCopiesZeroSideGivesBlackHugeFails) {
  const RgbImage img = pattern(5, 4);
  EXPECT_EQ(*resize_triangle(img, 5, 4), img);
  const RgbImage empty{0, 0, {}};
  EXPECT_EQ(*resize_triangle(empty, 32, 32), (RgbImage{32, 32, Bytes(32 * 32 * 3, 0)}));
  const RgbImage zero_wide{0, 10, {}};
  EXPECT_EQ(resize_triangle(zero_wide, 3, 2)->pixels, Bytes(18, 0));
  EXPECT_FALSE(resize_triangle(img, 100000, 100000));
  EXPECT_FALSE(black_image(0xffffffffU, 0xffffffffU));
}

}  // namespace
}  // namespace tavrel::codec
