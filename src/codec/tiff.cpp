// TIFF through libtiff, read from memory through client callbacks; the first directory only.
#include <algorithm>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "codec/image.hpp"

namespace tavrel::codec {

namespace {

struct Source {
  std::span<const std::uint8_t> data;
  std::uint64_t offset = 0;
  std::string error;
};

tmsize_t on_read(thandle_t handle, void* out, tmsize_t size) {
  auto* source = static_cast<Source*>(handle);
  if (size <= 0 || source->offset >= source->data.size()) return 0;
  const std::uint64_t n =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size), source->data.size() - source->offset);
  std::memcpy(out, source->data.data() + source->offset, n);
  source->offset += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t on_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<Source*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = source->offset;
  else if (whence == SEEK_END) base = source->data.size();
  else if (whence != SEEK_SET) return static_cast<toff_t>(-1);
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  source->offset = base + offset;
  return source->offset;
}

int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t handle) { return static_cast<Source*>(handle)->data.size(); }
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* source = static_cast<Source*>(user);
  if (source->error.empty()) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    source->error = buffer;
  }
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  TIFF* tif = nullptr;
  TIFFOpenOptions* options = nullptr;
  ~TiffCloser() {
    if (tif) TIFFClose(tif);
    if (options) TIFFOpenOptionsFree(options);
  }
};

Error tiff_error(const Source& source, const char* fallback) {
  return Error{std::string("TIFF: ") + (source.error.empty() ? fallback : source.error)};
}

}  // namespace

Result<RgbImage> decode_tiff(std::span<const std::uint8_t> data) {
  // Messages that libtiff cannot tie to a file go to its process-wide handlers, which would
  // print to standard error.
  static std::once_flag silence;
  std::call_once(silence, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  Source source{data, 0, {}};
  TiffCloser closer;
  closer.options = TIFFOpenOptionsAlloc();
  if (!closer.options) return std::unexpected(Error{"TIFF: out of memory"});
  // Each of libtiff's own buffers is bounded here; the large ones are also counted below.
  TIFFOpenOptionsSetMaxSingleMemAlloc(closer.options, static_cast<tmsize_t>(kAllocationLimit));
  TIFFOpenOptionsSetErrorHandlerExtR(closer.options, on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(closer.options, on_warning, &source);
  closer.tif = TIFFClientOpenExt("memory", "rm", &source, on_read, on_write, on_seek, on_close,
                                 on_size, on_map, on_unmap, closer.options);
  if (!closer.tif) return std::unexpected(tiff_error(source, "not a readable TIFF file"));
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!TIFFGetField(closer.tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(closer.tif, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    return std::unexpected(tiff_error(source, "missing image size"));
  }
  // The raster of packed pixels, our image, and the strip or tile that libtiff decodes into
  // (one per sample plane when the planes are separate) are all held at once.
  AllocationBudget budget;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t samples = 1;
  TIFFGetFieldDefaulted(closer.tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(closer.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const std::uint64_t chunk = TIFFIsTiled(closer.tif) ? TIFFTileSize64(closer.tif) : TIFFStripSize64(closer.tif);
  const auto raster_bytes = budget.take(width, height, 4);
  const auto bytes = budget.take(width, height, 3);
  const bool chunk_fits = budget.take(chunk, planar == PLANARCONFIG_SEPARATE ? samples : 1).has_value();
  if (!raster_bytes || !bytes || !chunk_fits) {
    return std::unexpected(Error{"TIFF: " + too_large(width, height).message});
  }
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  if (!TIFFReadRGBAImageOriented(closer.tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    return std::unexpected(tiff_error(source, "cannot read the image data"));
  }
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(*bytes);
  // The raster's colours are premultiplied by alpha (libtiff premultiplies unassociated alpha),
  // so over white each sample gains the uncovered share of 255.
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t p = raster[i];
    const std::uint32_t uncovered = 255U - TIFFGetA(p);
    image.pixels[i * 3] = static_cast<std::uint8_t>(std::min(255U, TIFFGetR(p) + uncovered));
    image.pixels[i * 3 + 1] = static_cast<std::uint8_t>(std::min(255U, TIFFGetG(p) + uncovered));
    image.pixels[i * 3 + 2] = static_cast<std::uint8_t>(std::min(255U, TIFFGetB(p) + uncovered));
  }
  return image;
}

}  // namespace tavrel::codec
