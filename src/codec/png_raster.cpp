// PNG through libpng into a Raster that keeps grey, alpha and 16-bit samples. As in png.cpp,
// libpng reports errors by longjmp, so what must survive the jump lives in a heap state object
// and the libpng calls sit in a function of their own.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "codec/raster.hpp"

namespace tavrel::codec {

namespace {

struct PngRasterState {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
  std::size_t limit = kAllocationLimit;
  std::string error;
  Raster raster;
  std::vector<png_bytep> rows;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRasterState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngRasterState*>(png_get_error_ptr(png));
  state->error = message ? message : "PNG error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<PngRasterState*>(png_get_io_ptr(png));
  if (length > state->data.size() - state->offset) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, state->data.data() + state->offset, length);
  state->offset += length;
}

void* on_malloc(png_structp png, png_alloc_size_t size) {
  auto* state = static_cast<PngRasterState*>(png_get_mem_ptr(png));
  if (state && size > state->limit) return nullptr;
  return std::malloc(size);
}

void on_free(png_structp, png_voidp ptr) { std::free(ptr); }

bool read_png(PngRasterState& state) {
  png_structp png = state.png;
  png_infop info = state.info;
  png_set_user_limits(png, 0x7fffffffU, 0x7fffffffU);
  png_set_chunk_malloc_max(png, state.limit);
  png_set_read_fn(png, &state, on_read);
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  // Palette to RGB, low-bit grey to 8 bits, a tRNS chunk to an alpha channel.
  png_set_expand(png);
  // PNG stores 16-bit samples big-endian; Raster wants the machine's order.
  if (bit_depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const int bits = png_get_bit_depth(png, info);
  if (channels < 1 || channels > 4 || (bits != 8 && bits != 16)) {
    state.error = "unexpected PNG sample layout";
    return false;
  }
  const std::size_t bytes_per_pixel = static_cast<std::size_t>(channels) * static_cast<std::size_t>(bits / 8);
  const std::size_t rowbytes = png_get_rowbytes(png, info);
  if (rowbytes != static_cast<std::size_t>(width) * bytes_per_pixel) {
    state.error = "unexpected PNG row layout";
    return false;
  }
  const auto bytes = checked_bytes(width, height, bytes_per_pixel);
  const auto row_bytes = checked_bytes(height, sizeof(png_bytep));
  if (!bytes || !row_bytes || *bytes > state.limit) {
    state.error = too_large(width, height).message;
    return false;
  }
  state.raster.width = width;
  state.raster.height = height;
  state.raster.channels = static_cast<std::uint8_t>(channels);
  state.raster.bits = static_cast<std::uint8_t>(bits);
  state.raster.samples.assign(*bytes, 0);
  state.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) {
    state.rows[y] = state.raster.samples.data() + static_cast<std::size_t>(y) * rowbytes;
  }
  png_read_image(png, state.rows.data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

Result<Raster> decode_png_raster(std::span<const std::uint8_t> data, std::size_t limit) {
  auto state = std::make_unique<PngRasterState>();
  state->data = data;
  state->limit = limit;
  state->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, state.get(), on_error, on_warning,
                                        state.get(), on_malloc, on_free);
  if (!state->png) return std::unexpected(Error{"PNG: out of memory"});
  state->info = png_create_info_struct(state->png);
  if (!state->info) return std::unexpected(Error{"PNG: out of memory"});
  if (setjmp(png_jmpbuf(state->png))) {
    return std::unexpected(Error{"PNG: " + state->error});
  }
  if (!read_png(*state)) return std::unexpected(Error{"PNG: " + state->error});
  return std::move(state->raster);
}

}  // namespace tavrel::codec
