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
  const auto raster_bytes = checked_bytes(width, height, 4);
  const auto bytes = checked_bytes(width, height, 3);
  if (!raster_bytes || !bytes) return std::unexpected(Error{"TIFF: " + too_large(width, height).message});
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  if (!TIFFReadRGBAImageOriented(closer.tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    return std::unexpected(tiff_error(source, "cannot read the image data"));
  }
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(*bytes);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t p = raster[i];
    image.pixels[i * 3] = static_cast<std::uint8_t>(TIFFGetR(p));
    image.pixels[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
    image.pixels[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
  }
  return image;
}

}  // namespace tavrel::codec
