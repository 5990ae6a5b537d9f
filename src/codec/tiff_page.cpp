// The first page of a TIFF file through libtiff, kept in its own sample layout where it is plain
// 8- or 16-bit grey or RGB (with or without alpha) in strips, and read through libtiff's RGBA
// interface otherwise (palettes, YCbCr, CMYK, low bit depths, tiles, inverted grey).
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "codec/raster.hpp"

namespace tavrel::codec {

namespace {

struct PageSource {
  std::span<const std::uint8_t> data;
  std::uint64_t offset = 0;
  std::string error;
};

tmsize_t on_read(thandle_t handle, void* out, tmsize_t size) {
  auto* source = static_cast<PageSource*>(handle);
  if (size <= 0 || source->offset >= source->data.size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                                                  source->data.size() - source->offset);
  std::memcpy(out, source->data.data() + source->offset, n);
  source->offset += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t on_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<PageSource*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = source->offset;
  else if (whence == SEEK_END) base = source->data.size();
  else if (whence != SEEK_SET) return static_cast<toff_t>(-1);
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  source->offset = base + offset;
  return source->offset;
}

int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t handle) { return static_cast<PageSource*>(handle)->data.size(); }
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* source = static_cast<PageSource*>(user);
  if (source->error.empty()) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    source->error = buffer;
  }
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Error page_error(const PageSource& source, const char* fallback) {
  return Error{std::string("TIFF: ") + (source.error.empty() ? fallback : source.error)};
}

}  // namespace

struct TiffPage::State {
  PageSource source;
  TIFFOpenOptions* options = nullptr;
  TIFF* tif = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;
  std::uint8_t bits = 0;
  bool direct = false;  // plain samples read line by line; otherwise the RGBA interface
  std::optional<int> orientation;
  ~State() {
    if (tif) TIFFClose(tif);
    if (options) TIFFOpenOptionsFree(options);
  }
};

TiffPage::TiffPage(std::unique_ptr<State> state) : state_(std::move(state)) {}
TiffPage::TiffPage(TiffPage&&) noexcept = default;
TiffPage& TiffPage::operator=(TiffPage&&) noexcept = default;
TiffPage::~TiffPage() = default;

std::uint32_t TiffPage::width() const { return state_->width; }
std::uint32_t TiffPage::height() const { return state_->height; }
std::uint8_t TiffPage::channels() const { return state_->channels; }
std::uint8_t TiffPage::bits() const { return state_->bits; }
std::optional<int> TiffPage::orientation() const { return state_->orientation; }

std::uint64_t TiffPage::byte_size() const {
  return std::uint64_t{state_->width} * state_->height * state_->channels * (state_->bits / 8U);
}

Result<TiffPage> TiffPage::open(std::span<const std::uint8_t> data) {
  // Messages that libtiff cannot tie to a file go to its process-wide handlers, which would
  // print to standard error.
  static std::once_flag silence;
  std::call_once(silence, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  auto state = std::make_unique<State>();
  state->source = PageSource{data, 0, {}};
  state->options = TIFFOpenOptionsAlloc();
  if (!state->options) return std::unexpected(Error{"TIFF: out of memory"});
  TIFFOpenOptionsSetMaxSingleMemAlloc(state->options, static_cast<tmsize_t>(kAllocationLimit));
  TIFFOpenOptionsSetErrorHandlerExtR(state->options, on_error, &state->source);
  TIFFOpenOptionsSetWarningHandlerExtR(state->options, on_warning, &state->source);
  state->tif = TIFFClientOpenExt("memory", "rm", &state->source, on_read, on_write, on_seek,
                                 on_close, on_size, on_map, on_unmap, state->options);
  if (!state->tif) return std::unexpected(page_error(state->source, "not a readable TIFF file"));
  TIFF* tif = state->tif;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &state->width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &state->height)) {
    return std::unexpected(page_error(state->source, "missing image size"));
  }
  std::uint16_t orientation = 0;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation)) state->orientation = orientation;

  std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const bool has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  std::uint16_t extra = 0;
  std::uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
  if (!has_photometric) photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

  if (format != SAMPLEFORMAT_UINT) return TiffPage(std::move(state));  // channels 0: unsupported
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK;
  const bool rgb = photometric == PHOTOMETRIC_RGB;
  if ((bps == 8 || bps == 16) && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif) &&
      ((grey && (spp == 1 || spp == 2)) || (rgb && (spp == 3 || spp == 4)))) {
    state->direct = true;
    state->channels = static_cast<std::uint8_t>(spp);
    state->bits = static_cast<std::uint8_t>(bps);
    return TiffPage(std::move(state));
  }
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif, message)) return TiffPage(std::move(state));
  const bool grey_like = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  state->channels = static_cast<std::uint8_t>((grey_like ? 1 : 3) + (extra > 0 ? 1 : 0));
  state->bits = 8;
  return TiffPage(std::move(state));
}

Result<Raster> TiffPage::read(std::uint64_t limit) {
  State& s = *state_;
  if (s.channels == 0) return std::unexpected(Error{"TIFF: unsupported sample layout"});
  const std::uint64_t size = byte_size();
  if (size > limit || size > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
    return std::unexpected(Error{"TIFF: " + too_large(s.width, s.height).message});
  }
  Raster raster{s.width, s.height, s.channels, s.bits, {}};
  const std::size_t row = std::size_t{s.width} * raster.bytes_per_pixel();
  if (s.direct) {
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(s.tif)) != row) {
      return std::unexpected(Error{"TIFF: unexpected scan line size"});
    }
    raster.samples.resize(static_cast<std::size_t>(size));
    for (std::uint32_t y = 0; y < s.height; ++y) {
      if (TIFFReadScanline(s.tif, raster.samples.data() + std::size_t{y} * row, y, 0) < 0) {
        return std::unexpected(page_error(s.source, "cannot read the image data"));
      }
    }
    return raster;
  }
  // The RGBA interface turns the picture to the orientation asked for; asking for the one the
  // page says it already has keeps the stored order, which the caller orients itself.
  const auto raster_bytes = checked_bytes(s.width, s.height, 4);
  if (!raster_bytes || *raster_bytes > limit) {
    return std::unexpected(Error{"TIFF: " + too_large(s.width, s.height).message});
  }
  TIFFSetField(s.tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  std::vector<std::uint32_t> rgba(std::size_t{s.width} * s.height);
  if (!TIFFReadRGBAImageOriented(s.tif, s.width, s.height, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
    return std::unexpected(page_error(s.source, "cannot read the image data"));
  }
  raster.samples.resize(static_cast<std::size_t>(size));
  std::uint8_t* out = raster.samples.data();
  const bool colour = s.channels >= 3;
  const bool alpha = raster.has_alpha();
  for (const std::uint32_t p : rgba) {
    *out++ = static_cast<std::uint8_t>(TIFFGetR(p));
    if (colour) {
      *out++ = static_cast<std::uint8_t>(TIFFGetG(p));
      *out++ = static_cast<std::uint8_t>(TIFFGetB(p));
    }
    if (alpha) *out++ = static_cast<std::uint8_t>(TIFFGetA(p));
  }
  return raster;
}

}  // namespace tavrel::codec
