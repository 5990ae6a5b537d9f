// Differential fuzz target for the inflater: the input's first byte shifts the output size the
// decoder is told to expect, the rest is a raw deflate stream. zlib decodes the stream first
// (its output capped at 1 MiB); the inflater must then accept exactly when zlib, filling exactly
// that size and using every input byte, succeeds, and must give the same bytes; a disagreement
// traps, so that AFL++ keeps it as a crash.
#include <zlib.h>

#include <optional>
#include <vector>

#include "common/driver.hpp"
#include "doc-parse/inflate.hpp"

namespace {

constexpr std::size_t kCap = std::size_t{1} << 20;

// zlib's output for `in`, up to the cap, and whether the stream ended exactly at its last byte.
std::pair<std::vector<std::uint8_t>, bool> zlib_decode(const std::uint8_t* in, std::size_t size,
                                                       std::size_t out_size) {
  // One byte more than asked for, so that zlib never gets a null buffer (which it refuses
  // whatever the stream).
  std::vector<std::uint8_t> out(out_size + 1);
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return {{}, false};
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out_size);
  const int status = inflate(&stream, Z_FINISH);
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0 && stream.avail_out == 0;
  const std::size_t produced = out_size - stream.avail_out;
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(produced), out.end());
  inflateEnd(&stream);
  return {std::move(out), whole};
}

bool run(const std::vector<std::uint8_t>& data) {
  if (data.empty()) return true;
  const std::uint8_t* stream = data.data() + 1;
  const std::size_t size = data.size() - 1;
  // What the stream gives (up to the cap), then the size asked for: that length, or one near it.
  const std::size_t produced = zlib_decode(stream, size, kCap).first.size();
  const int shift = data[0] % 8 < 5 ? 0 : static_cast<int>(data[0] % 8) - 6;  // -1, 0 or +1
  if (shift < 0 && produced == 0) return true;
  const std::size_t expected_size = produced + static_cast<std::size_t>(shift);
  const auto [expected, whole] = zlib_decode(stream, size, expected_size);
  std::vector<std::uint8_t> ours(expected_size);
  const bool ok = tavrel::doc_parse::inflate_exact(std::span(stream, size), ours);
  tavrel::fuzz::sink += ours.size();
  // A disagreement stops the run where AFL++ sees it.
  tavrel::fuzz::check(ok == whole, "accepts exactly what zlib accepts");
  tavrel::fuzz::check(!ok || ours == expected, "gives zlib's bytes");
  return true;
}

}  // namespace

int main(int argc, char** argv) { return tavrel::fuzz::run_files(argc, argv, "fuzz-inflate", run); }
