#include "doc-parse/package.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <expected>
#include <utility>

#include "doc-parse/xml_reader.hpp"

namespace tavrel::doc_parse {

using doc_core::DocError;
using doc_core::DocResult;

namespace {

// --- A thin layer over libzip: owned handles and error texts as plain strings ---------------

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

std::string code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = error_text(&error);
  zip_error_fini(&error);
  return text;
}

class ZipEntry {
 public:
  explicit ZipEntry(zip_file_t* file) : file_(file) {}
  ZipEntry(ZipEntry&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  ZipEntry(const ZipEntry&) = delete;
  ZipEntry& operator=(const ZipEntry&) = delete;
  ZipEntry& operator=(ZipEntry&&) = delete;
  ~ZipEntry() {
    if (file_) zip_fclose(file_);
  }

  // Reads up to out.size() bytes; 0 at the end of the entry. libzip checks the CRC-32 (and the
  // length) when the end is reached, and reports a mismatch as a read error.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) {
    zip_int64_t got = zip_fread(file_, out.data(), out.size());
    if (got < 0) {
      return std::unexpected(error_text(zip_file_get_error(file_)));
    }
    return static_cast<std::size_t>(got);
  }

 private:
  zip_file_t* file_;
};

class ZipArchive {
 public:
  // The bytes must outlive the archive: libzip reads them in place.
  static std::expected<ZipArchive, std::string> open(std::span<const std::uint8_t> bytes) {
    // libzip opens empty input as an archive without entries; empty input is no archive.
    if (bytes.empty()) {
      return std::unexpected(code_text(ZIP_ER_NOZIP));
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
      std::string text = error_text(&error);
      zip_error_fini(&error);
      return std::unexpected(text);
    }
    // No ZIP_CHECKCONS: it would refuse repeated names, which we read (the later one wins).
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
      zip_source_free(source);
      std::string text = error_text(&error);
      zip_error_fini(&error);
      return std::unexpected(text);
    }
    zip_error_fini(&error);
    return ZipArchive(archive);
  }

  ZipArchive(ZipArchive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ZipArchive& operator=(ZipArchive&&) = delete;
  ~ZipArchive() {
    if (archive_) zip_discard(archive_);
  }

  std::uint64_t entry_count() const {
    zip_int64_t n = zip_get_num_entries(archive_, 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }

  // The name as the archive gives it, as UTF-8 (names not flagged as UTF-8 that are not valid
  // UTF-8 are read as code page 437, the zip format's original encoding).
  std::expected<std::string, std::string> name(std::uint64_t index) {
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
    if (!name) {
      return std::unexpected(last_error());
    }
    return std::string(name);
  }

  // How many bytes the entry may be expected to inflate to: its declared size, but never more
  // than its compressed data can produce (a deflate stream inflates at most 1032-fold), so a
  // lying directory cannot make us reserve memory. Zero when unknown.
  std::uint64_t size_hint(std::uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) {
      zip_error_clear(archive_);
      return 0;
    }
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((st.valid & needed) != needed) {
      return 0;
    }
    std::uint64_t cap = st.comp_method == ZIP_CM_STORE ? st.comp_size
                        : st.comp_size > (UINT64_MAX / 1032) ? UINT64_MAX
                                                             : st.comp_size * 1032;
    return std::min<std::uint64_t>(st.size, cap);
  }

  std::expected<ZipEntry, std::string> open_entry(std::uint64_t index) {
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (!file) {
      return std::unexpected(last_error());
    }
    return ZipEntry(file);
  }

  // The directory's record of a deflated, unencrypted entry: its sizes and CRC-32. Absent for
  // anything else, or when the record is incomplete.
  struct DeflatedEntry {
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0;
  };
  std::optional<DeflatedEntry> deflated_entry(std::uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) {
      zip_error_clear(archive_);
      return std::nullopt;
    }
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                    ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
    if ((st.valid & needed) != needed || st.comp_method != ZIP_CM_DEFLATE ||
        st.encryption_method != ZIP_EM_NONE) {
      return std::nullopt;
    }
    return DeflatedEntry{st.size, st.comp_size, st.crc};
  }

  // The entry's data as stored (still compressed), exactly `size` bytes of it; false when the
  // archive does not give that many, or more.
  bool read_raw(std::uint64_t index, std::uint64_t size, std::vector<std::uint8_t>& out) {
    zip_file_t* file = zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED);
    if (!file) {
      zip_error_clear(archive_);
      return false;
    }
    ZipEntry entry(file);
    out.resize(static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    for (;;) {
      auto got = entry.read(std::span(out).subspan(filled));
      if (!got) return false;
      if (*got == 0) break;
      filled += *got;
      if (filled > size) return false;
    }
    out.resize(filled);
    return filled == size;
  }

 private:
  explicit ZipArchive(zip_t* archive) : archive_(archive) {}

  std::string last_error() {
    std::string text = error_text(zip_get_error(archive_));
    zip_error_clear(archive_);
    return text;
  }

  zip_t* archive_;
};

bool is_folder_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

constexpr std::size_t kReadChunk = std::size_t{1} << 16;

// Reads one entry to its end in chunks, stopping as soon as the package's remaining budget of
// uncompressed bytes would be exceeded. With a memory budget, the entry's buffer is charged to
// it before it grows; when that budget refuses, the read fails and the budget says so.
std::expected<std::vector<std::uint8_t>, std::string> read_entry(
    ZipEntry& entry, std::uint64_t size_hint, std::uint64_t& budget_left,
    std::uint64_t budget_total, std::vector<std::uint8_t>& chunk, ModelBudget* memory,
    bool keep) {
  std::vector<std::uint8_t> out;
  const auto grow_to = [&](std::uint64_t capacity) {
    if (memory != nullptr) {
      if (!memory->charge(heap_block(capacity))) return false;
      memory->refund(vector_heap(out));
    }
    out.reserve(static_cast<std::size_t>(capacity));
    return true;
  };
  // Reserve up front for what the entry should hold, but no more than a modest amount: an
  // allocation that large is never made on the archive's word alone.
  constexpr std::uint64_t kMaxReserve = std::uint64_t{64} << 20;
  if (const std::uint64_t reserve = std::min({size_hint, budget_left, kMaxReserve});
      keep && reserve > 0 && !grow_to(reserve)) {
    return std::unexpected("memory limit reached");
  }
  chunk.resize(kReadChunk);
  if (!keep) {
    // Read through (so that the entry is checked and counted) without holding the bytes.
    for (;;) {
      std::uint64_t want = std::min<std::uint64_t>(kReadChunk, budget_left + 1);
      auto got = entry.read(std::span(chunk).first(static_cast<std::size_t>(want)));
      if (!got) return std::unexpected(got.error());
      if (*got > budget_left) {
        return std::unexpected("uncompressed size limit exceeded (more than " +
                               std::to_string(budget_total) + " bytes in the package)");
      }
      if (*got == 0) return out;
      budget_left -= *got;
    }
  }
  for (;;) {
    // Ask for one byte beyond the budget, so that reaching the budget exactly is not an error
    // but going past it is seen at once. While the buffer has room the data goes straight into
    // it; once it is full (the declared size reached), a read into `chunk` tells whether there
    // is more.
    std::uint64_t want = std::min<std::uint64_t>(kReadChunk, budget_left + 1);
    const std::size_t filled = out.size();
    const std::size_t room = out.capacity() - filled;
    const bool direct = room > 0;
    if (direct) {
      want = std::min<std::uint64_t>(want, room);
      out.resize(filled + static_cast<std::size_t>(want));
    }
    auto got = direct ? entry.read(std::span(out).subspan(filled, static_cast<std::size_t>(want)))
                      : entry.read(std::span(chunk).first(static_cast<std::size_t>(want)));
    if (direct) out.resize(filled + (got ? *got : 0));
    if (!got) {
      return std::unexpected(got.error());
    }
    if (*got > budget_left) {
      return std::unexpected("uncompressed size limit exceeded (more than " +
                             std::to_string(budget_total) + " bytes in the package)");
    }
    if (*got == 0) {
      // A directory that overstated the size leaves spare room; give it back.
      if (out.capacity() - out.size() > out.size() / 4) {
        const std::uint64_t before = vector_heap(out);
        out.shrink_to_fit();
        if (memory != nullptr) memory->refund(before - vector_heap(out));
      }
      return out;
    }
    budget_left -= *got;
    if (!direct) {
      if (!grow_to(std::max<std::uint64_t>(filled + *got, 2 * out.capacity()))) {
        return std::unexpected("memory limit reached");
      }
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
    }
  }
}

}  // namespace

namespace {

// A raw inflater kept across entries: resetting it costs far less than a fresh one per entry.
struct Decompressor {
  Decompressor() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~Decompressor() {
    if (ready) inflateEnd(&stream);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Inflates all of `in` into all of `out` in one call: true only when the stream ends exactly
  // there, having used every input byte.
  bool inflate_whole(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (!ready || in.size() > UINT_MAX || out.size() > UINT_MAX) return false;
    if (inflateReset(&stream) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    return inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.avail_in == 0 &&
           stream.avail_out == 0;
  }

  z_stream stream{};
  bool ready = false;
};

// The usual entry, read in one go: its stored bytes inflated in one call into a buffer of the
// size the directory gives and checked against the directory's CRC-32. Only a whole success
// counts; for anything unusual (another method, a size that does not hold, damaged data, a
// CRC mismatch, an entry larger than a modest buffer) nothing is returned and the entry is read
// the general way, which reports what is wrong in the archive reader's words. Output and stored
// bytes go to `out` and `raw`; when the entry is not kept, `out` is a scratch buffer.
bool read_whole(ZipArchive& archive, std::uint64_t index, std::uint64_t budget_left,
                ModelBudget* memory, bool keep, Decompressor& decompressor,
                std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& out) {
  constexpr std::uint64_t kMaxWhole = std::uint64_t{64} << 20;
  if (!decompressor.ready) return false;
  auto record = archive.deflated_entry(index);
  if (!record || record->size > budget_left || record->size > kMaxWhole ||
      record->compressed_size > kMaxWhole) {
    return false;
  }
  if (!archive.read_raw(index, record->compressed_size, raw)) return false;
  std::vector<std::uint8_t> own;
  std::vector<std::uint8_t>& target = keep ? own : out;
  if (keep && memory != nullptr && !memory->charge(heap_block(record->size))) return false;
  target.resize(static_cast<std::size_t>(record->size));
  const bool whole =
      decompressor.inflate_whole(raw, target) &&
      crc32_z(0, target.data(), target.size()) == record->crc;
  if (!whole) {
    if (keep && memory != nullptr) memory->refund(heap_block(record->size));
    return false;
  }
  if (keep) out = std::move(own);
  return true;
}

}  // namespace

DocError archive_too_large(std::uint64_t size, const PackageLimits& limits) {
  return DocError::zip("open archive: archive size limit exceeded (the archive holds " +
                       std::to_string(size) + " bytes, at most " +
                       std::to_string(limits.max_archive_bytes) + " are read)");
}

DocResult<PackageEntries> read_package(std::span<const std::uint8_t> bytes,
                                       const PackageLimits& limits, ModelBudget* memory,
                                       bool (*keep)(std::string_view name)) {
  if (bytes.size() > limits.max_archive_bytes) {
    return std::unexpected(archive_too_large(bytes.size(), limits));
  }
  auto archive = ZipArchive::open(bytes);
  if (!archive) {
    return std::unexpected(DocError::zip("open archive: " + archive.error()));
  }
  std::uint64_t count = archive->entry_count();
  if (count > limits.max_entries) {
    // Named after the first entry beyond the limit; nothing is inflated.
    auto name = archive->name(limits.max_entries);
    return std::unexpected(DocError::zip(
        "read " + (name ? *name : "#" + std::to_string(limits.max_entries)) +
        ": entry limit exceeded (the archive holds " + std::to_string(count) +
        " entries, at most " + std::to_string(limits.max_entries) + " are read)"));
  }
  PackageEntries entries;
  std::uint64_t budget_left = limits.max_total_uncompressed;
  std::vector<std::uint8_t> chunk;
  Decompressor decompressor;
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> scratch;
  for (std::uint64_t index = 0; index < count; ++index) {
    auto name = archive->name(index);
    if (name && !is_folder_name(*name)) {
      const bool kept = keep == nullptr || keep(*name);
      std::vector<std::uint8_t> whole;
      if (read_whole(*archive, index, budget_left, memory, kept, decompressor, raw,
                     kept ? whole : scratch)) {
        budget_left -= kept ? whole.size() : scratch.size();
        if (!kept) continue;
        auto [it, added] = entries.try_emplace(std::move(*name));
        if (!added && memory != nullptr) memory->refund(vector_heap(it->second));
        it->second = std::move(whole);
        continue;
      }
    }
    auto entry = archive->open_entry(index);
    if (!entry) {
      return std::unexpected(
          DocError::zip("entry " + std::to_string(index) + ": " + entry.error()));
    }
    name = archive->name(index);
    if (!name) {
      return std::unexpected(
          DocError::zip("entry " + std::to_string(index) + ": " + name.error()));
    }
    if (is_folder_name(*name)) {
      continue;
    }
    const bool kept = keep == nullptr || keep(*name);
    auto data = read_entry(*entry, archive->size_hint(index), budget_left,
                           limits.max_total_uncompressed, chunk, memory, kept);
    if (!data) {
      if (memory != nullptr && memory->exceeded()) {
        return std::unexpected(model_limit_error(memory->limit()));
      }
      return std::unexpected(DocError::zip("read " + *name + ": " + data.error()));
    }
    if (!kept) continue;
    auto [it, added] = entries.try_emplace(std::move(*name));
    if (!added && memory != nullptr) memory->refund(vector_heap(it->second));
    it->second = std::move(*data);
  }
  return entries;
}

doc_core::MediaMap collect_media(const PackageEntries& entries) {
  constexpr std::string_view kPrefix = "word/media/";
  doc_core::MediaMap media;
  for (auto it = entries.lower_bound(kPrefix); it != entries.end(); ++it) {
    std::string_view name = it->first;
    if (!name.starts_with(kPrefix)) {
      break;  // names with the prefix sort together
    }
    std::string_view rest = name.substr(kPrefix.size());
    if (!rest.empty() && rest.find('/') == std::string_view::npos) {
      media.emplace(std::string(rest), it->second);
    }
  }
  return media;
}

std::optional<std::string> part_text(const PackageEntries& entries, std::string_view name) {
  auto it = entries.find(name);
  if (it == entries.end()) {
    return std::nullopt;
  }
  return decode_utf8_lossy(it->second);
}

DocResult<std::string> document_xml_text(const PackageEntries& entries) {
  auto text = part_text(entries, "word/document.xml");
  if (!text) {
    return std::unexpected(DocError::zip("missing word/document.xml"));
  }
  return std::move(*text);
}

std::optional<std::string> theme_part_text(const PackageEntries& entries) {
  if (auto text = part_text(entries, "word/theme/theme1.xml")) {
    return text;
  }
  constexpr std::string_view kPrefix = "word/theme/";
  for (auto it = entries.lower_bound(kPrefix); it != entries.end(); ++it) {
    std::string_view name = it->first;
    if (!name.starts_with(kPrefix)) {
      break;
    }
    if (name.ends_with(".xml")) {
      return decode_utf8_lossy(it->second);
    }
  }
  return std::nullopt;
}

doc_core::Relationships parse_relationships(std::string_view text, ModelBudget* budget) {
  doc_core::Relationships relationships;
  XmlReader reader(text);
  if (budget != nullptr) reader.stop_when(budget->exceeded_flag());
  for (;;) {
    XmlEvent ev = reader.next();
    if (ev.is_stop()) {
      break;
    }
    if (!ev.is_tag() || ev.element.local_name() != "Relationship") {
      continue;
    }
    // Whole names here, no prefix removed; the first of repeated attributes counts.
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<std::string> target;
    for (const XmlAttribute& attr : ev.element.attributes()) {
      std::optional<std::string>* slot = attr.name == "Id"       ? &id
                                         : attr.name == "Type"   ? &type
                                         : attr.name == "Target" ? &target
                                                                 : nullptr;
      if (slot && !*slot) {
        *slot = attr.value().value_or(std::string());
      }
    }
    if (!id || id->empty()) {
      continue;
    }
    std::string key = *id;
    doc_core::Relationship relationship{std::move(*id), type.value_or(std::string()),
                                        target.value_or(std::string())};
    // A map node: the key, the record and the tree's links.
    if (budget != nullptr &&
        !budget->charge(heap_block(sizeof(doc_core::Relationships::value_type) + 32) +
                        string_heap(key) + string_heap(relationship.id) +
                        string_heap(relationship.rel_type) + string_heap(relationship.target))) {
      break;
    }
    relationships.insert_or_assign(std::move(key), std::move(relationship));
  }
  return relationships;
}

std::string media_name_for_target(std::string_view target) {
  std::size_t slash = target.rfind('/');
  return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
}

}  // namespace tavrel::doc_parse
