// JPEG through libjpeg-turbo. Errors arrive by longjmp from error_exit; as with PNG, the state
// that must survive the jump lives on the heap and the libjpeg calls sit in their own function.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include "codec/image.hpp"

namespace tavrel::codec {

namespace {

struct JpegState {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  std::string error;
  RgbImage image;
  std::vector<std::uint8_t> row;
  bool created = false;
  ~JpegState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
  auto* state = static_cast<JpegState*>(cinfo->client_data);
  char buffer[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, buffer);
  state->error = buffer;
  std::longjmp(state->jump, 1);
}

void on_output_message(j_common_ptr) {}
void on_emit_message(j_common_ptr, int) {}

bool read_jpeg(JpegState& state, std::span<const std::uint8_t> data) {
  jpeg_decompress_struct& cinfo = state.cinfo;
  jpeg_create_decompress(&cinfo);
  state.created = true;
  cinfo.mem->max_memory_to_use = static_cast<long>(kAllocationLimit);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  const std::uint32_t width = cinfo.image_width;
  const std::uint32_t height = cinfo.image_height;
  const auto bytes = checked_bytes(width, height, 3);
  const auto row_bytes = checked_bytes(width, 4);
  if (!bytes || !row_bytes) {
    state.error = too_large(width, height).message;
    return false;
  }
  jpeg_start_decompress(&cinfo);
  const unsigned components = static_cast<unsigned>(cinfo.output_components);
  if (cinfo.output_width != width || cinfo.output_height != height ||
      components != (cmyk ? 4U : 3U)) {
    state.error = "unexpected JPEG output layout";
    return false;
  }
  state.image.width = width;
  state.image.height = height;
  state.image.pixels.assign(*bytes, 0);
  state.row.assign(*row_bytes, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    const std::size_t y = cinfo.output_scanline;
    JSAMPROW row = state.row.data();
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    std::uint8_t* out = state.image.pixels.data() + y * width * 3;
    if (!cmyk) {
      std::copy_n(state.row.data(), static_cast<std::size_t>(width) * 3, out);
      continue;
    }
    // Adobe writes inverted CMYK; a plain product with K gives the usual approximation.
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* p = state.row.data() + x * 4;
      for (int c = 0; c < 3; ++c) {
        out[x * 3 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>((static_cast<unsigned>(p[c]) * p[3] + 127U) / 255U);
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

Result<RgbImage> decode_jpeg(std::span<const std::uint8_t> data) {
  auto state = std::make_unique<JpegState>();
  state->cinfo.err = jpeg_std_error(&state->err);
  state->err.error_exit = on_error_exit;
  state->err.output_message = on_output_message;
  state->err.emit_message = on_emit_message;
  state->cinfo.client_data = state.get();
  if (setjmp(state->jump)) {
    return std::unexpected(Error{"JPEG: " + state->error});
  }
  if (!read_jpeg(*state, data)) return std::unexpected(Error{"JPEG: " + state->error});
  return std::move(state->image);
}

}  // namespace tavrel::codec
