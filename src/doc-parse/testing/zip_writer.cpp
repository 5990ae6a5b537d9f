#include "doc-parse/testing/zip_writer.hpp"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace tavrel::doc_parse::testing {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::vector<std::uint8_t> raw_deflate(std::span<const std::uint8_t> bytes) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();  // test helper: zlib without memory is not a test outcome
  }
  std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(bytes.size())));
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) {
    std::abort();
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (1 << 5) | 1;  // 1980-01-01

}  // namespace

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

ZipWriter& ZipWriter::add(std::string_view name, std::string_view bytes, ZipMethod method,
                          const ZipEntryOptions& options) {
  return add(name,
             std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size()),
             method, options);
}

ZipWriter& ZipWriter::add(std::string_view name, std::span<const std::uint8_t> bytes,
                          ZipMethod method, const ZipEntryOptions& options) {
  Entry e;
  e.name = std::string(name);
  if (method == ZipMethod::Deflate) {
    e.method = 8;
    e.data = raw_deflate(bytes);
  } else {
    e.method = 0;
    e.data.assign(bytes.begin(), bytes.end());
  }
  if (options.method_code) {
    e.method = *options.method_code;
  }
  e.crc = crc32_of(bytes);
  if (options.wrong_crc) {
    e.crc ^= 0x5A5A5A5Au;
  }
  e.size = options.declared_size.value_or(static_cast<std::uint32_t>(bytes.size()));
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      e.flags |= 1u << 11;  // the name is UTF-8
      break;
    }
  }
  if (options.encrypted) {
    e.flags |= 1u;
  }
  e.bad_local_header = options.bad_local_header;
  entries_.push_back(std::move(e));
  return *this;
}

std::vector<std::uint8_t> ZipWriter::finish(const ZipFinishOptions& options) const {
  std::vector<std::uint8_t> out;
  std::vector<std::uint32_t> offsets;
  for (const Entry& e : entries_) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    put32(out, e.bad_local_header ? 0x04034b51u : 0x04034b50u);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, e.crc);
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, e.size);
    put16(out, e.bad_local_header ? 0xFFFFu : static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  auto cd_offset = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    bool folder = !e.name.empty() && e.name.back() == '/';
    put32(out, 0x02014b50u);
    put16(out, (3u << 8) | 20);  // made by: Unix, version 2.0
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, e.crc);
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, e.size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);  // extra
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, folder ? (0040755u << 16) | 0x10u : (0100644u << 16));
    put32(out, offsets[i]);
    out.insert(out.end(), e.name.begin(), e.name.end());
  }
  auto cd_size = static_cast<std::uint32_t>(out.size() - cd_offset);
  put32(out, 0x06054b50u);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries_.size()));
  put16(out, static_cast<std::uint32_t>(entries_.size()));
  put32(out, cd_size);
  put32(out, cd_offset);
  put16(out, 0);
  if (options.truncate_to && *options.truncate_to < out.size()) {
    out.resize(*options.truncate_to);
  }
  return out;
}

std::vector<std::uint8_t> make_docx(
    std::initializer_list<std::pair<std::string_view, std::string_view>> parts) {
  ZipWriter writer;
  for (const auto& [name, text] : parts) {
    writer.add(name, text);
  }
  return writer.finish();
}

}  // namespace tavrel::doc_parse::testing
