// GIF through giflib: the first frame, drawn on a canvas of the logical screen size. Pixels the
// frame leaves uncovered and transparent pixels show the canvas, which is transparent and so,
// composited over white like every other decoded image, white.
#include <algorithm>
#include <gif_lib.h>

#include <cstring>

#include "codec/image.hpp"

namespace tavrel::codec {

namespace {

struct Source {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
};

int on_read(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<Source*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t want = static_cast<std::size_t>(length);
  const std::size_t n = std::min(want, source->data.size() - source->offset);
  std::memcpy(out, source->data.data() + source->offset, n);
  source->offset += n;
  return static_cast<int>(n);
}

struct GifCloser {
  GifFileType* gif = nullptr;
  ~GifCloser() {
    if (gif) {
      int error = 0;
      DGifCloseFile(gif, &error);
    }
  }
};

Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return Error{std::string("GIF: ") + (text ? text : "decoding failed")};
}

}  // namespace

Result<RgbImage> decode_gif(std::span<const std::uint8_t> data) {
  Source source{data, 0};
  int error = 0;
  GifCloser closer;
  closer.gif = DGifOpen(&source, on_read, &error);
  if (!closer.gif) return std::unexpected(gif_error(error));
  GifFileType* gif = closer.gif;
  const std::uint32_t width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const std::uint32_t height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  AllocationBudget budget;
  const auto bytes = budget.take(width, height, 3);
  if (!bytes) return std::unexpected(Error{"GIF: " + too_large(width, height).message});

  int transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return std::unexpected(Error{"GIF: no image in the file"});
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
        return std::unexpected(gif_error(gif->Error));
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        transparent = (block[1] & 0x01) ? block[4] : -1;
      }
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
          return std::unexpected(gif_error(gif->Error));
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return std::unexpected(Error{"GIF: no colour table"});
    if (desc.Width <= 0 || desc.Height <= 0) return std::unexpected(Error{"GIF: empty frame"});
    const std::uint32_t fw = static_cast<std::uint32_t>(desc.Width);
    const std::uint32_t fh = static_cast<std::uint32_t>(desc.Height);
    if (!budget.take(fw, 1)) return std::unexpected(Error{"GIF: " + too_large(fw, fh).message});
    std::vector<GifPixelType> line(fw);
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(*bytes, 255);
    // Interlaced frames arrive in four passes of rows.
    std::vector<std::uint32_t> order;
    if (desc.Interlace) {
      if (!budget.take(fh, sizeof(std::uint32_t))) {
        return std::unexpected(Error{"GIF: " + too_large(fw, fh).message});
      }
      order.reserve(fh);
      constexpr std::uint32_t starts[4] = {0, 4, 2, 1};
      constexpr std::uint32_t steps[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = starts[pass]; y < fh; y += steps[pass]) order.push_back(y);
      }
    }
    const std::int64_t left = desc.Left;
    const std::int64_t top = desc.Top;
    for (std::uint32_t i = 0; i < fh; ++i) {
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
        return std::unexpected(gif_error(gif->Error));
      }
      const std::int64_t y = top + (desc.Interlace ? order[i] : i);
      if (y < 0 || y >= static_cast<std::int64_t>(height)) continue;
      for (std::uint32_t x = 0; x < fw; ++x) {
        const std::int64_t cx = left + x;
        if (cx < 0 || cx >= static_cast<std::int64_t>(width)) continue;
        const int index = line[x];
        if (index == transparent || index >= map->ColorCount) continue;
        std::uint8_t* out = image.pixels.data() + (static_cast<std::size_t>(y) * width +
                                                   static_cast<std::size_t>(cx)) * 3;
        out[0] = map->Colors[index].Red;
        out[1] = map->Colors[index].Green;
        out[2] = map->Colors[index].Blue;
      }
    }
    return image;
  }
}

}  // namespace tavrel::codec
