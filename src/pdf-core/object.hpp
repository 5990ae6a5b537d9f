// The PDF value model: Object and its payloads, shared byte buffers and shared objects.
//
// Objects are move-only values: a deep copy is only ever made by clone(), so a large array or a
// dictionary never gets copied by accident when it changes owner. Stream data lives in
// SharedBytes, which cloning shares instead of copying.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pdf-core/error.hpp"
#include "pdf-core/limits.hpp"

namespace tavrel::pdf_core {

using Bytes = std::vector<std::uint8_t>;

// An immutable byte buffer with shared ownership. Copying a handle shares the bytes; slice()
// takes a sub-range without copying. The buffer goes with its last handle.
class SharedBytes {
 public:
  SharedBytes() = default;
  explicit SharedBytes(Bytes bytes);
  explicit SharedBytes(std::string_view bytes);

  std::span<const std::uint8_t> span() const { return {data(), size_}; }
  const std::uint8_t* data() const { return buffer_ ? buffer_->data() + offset_ : nullptr; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(data()), size_};
  }
  // The bytes [offset, offset + length) of this handle, clamped to its end.
  SharedBytes slice(std::size_t offset, std::size_t length) const;
  // Whether two handles look at the same memory (not just equal bytes).
  bool shares_with(const SharedBytes& other) const {
    return buffer_ == other.buffer_ && offset_ == other.offset_ && size_ == other.size_;
  }
  long use_count() const { return buffer_.use_count(); }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b);

 private:
  std::shared_ptr<const Bytes> buffer_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

// A PDF string: arbitrary bytes, and whether it was (or is to be) written in angle brackets.
struct PdfString {
  Bytes bytes;
  bool hex = false;

  PdfString() = default;
  explicit PdfString(Bytes b, bool is_hex = false) : bytes(std::move(b)), hex(is_hex) {}
  explicit PdfString(std::string_view text, bool is_hex = false)
      : bytes(text.begin(), text.end()), hex(is_hex) {}

  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  friend bool operator==(const PdfString&, const PdfString&) = default;
};

// A PDF name without its slash, #XX escapes decoded. std::string compares its bytes as unsigned
// values, which is the key order of dictionaries.
struct Name {
  std::string bytes;

  Name() = default;
  Name(std::string_view b) : bytes(b) {}  // NOLINT: names are written as literals everywhere
  Name(const char* b) : bytes(b) {}       // NOLINT
  explicit Name(std::string b) : bytes(std::move(b)) {}

  std::string_view view() const { return bytes; }
  friend bool operator==(const Name&, const Name&) = default;
  friend std::strong_ordering operator<=>(const Name& a, const Name& b) {
    return a.bytes.compare(b.bytes) <=> 0;
  }
};

struct ObjectId {
  std::uint32_t num = 0;
  std::uint16_t gen = 0;

  friend bool operator==(const ObjectId&, const ObjectId&) = default;
  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

class Object;

// A map from Name to Object kept sorted by key bytes; a key occurs at most once.
class Dictionary {
 public:
  using Entry = std::pair<Name, Object>;

  Dictionary();
  ~Dictionary();
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(Dictionary&&) noexcept;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // A dictionary of the pairs; of a key given more than once, the last pair is kept.
  static Dictionary from_pairs(std::vector<Entry> pairs);

  // Inserts or replaces; returns the replaced value, if any.
  std::optional<Object> insert(Name key, Object value);
  std::optional<Object> remove(std::string_view key);
  const Object* get(std::string_view key) const;
  Object* get_mut(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }

  std::size_t size() const;
  bool empty() const;
  std::span<const Entry> entries() const;
  std::span<Entry> entries_mut();
  const Entry* begin() const;
  const Entry* end() const;

  Dictionary clone() const;
  // Structural equality: the same keys in order with equal values.
  bool eq(const Dictionary& other) const;

 private:
  std::vector<Entry> entries_;
};

// Where a stream's data is: a range of the loaded document's source not yet copied, bytes
// written out unchanged (the dictionary's /Filter describes them), or raw bytes the writer
// compresses on save when asked to.
class StreamBody {
 public:
  enum class Kind : std::uint8_t { Unmaterialized, Verbatim, Compressible };

  StreamBody() : kind_(Kind::Verbatim) {}
  static StreamBody unmaterialized(std::uint64_t offset, std::uint64_t length);
  static StreamBody verbatim(SharedBytes bytes);
  static StreamBody compressible(SharedBytes bytes);

  Kind kind() const { return kind_; }
  // The bytes of a Verbatim or Compressible body; empty for an Unmaterialized one.
  const SharedBytes& bytes() const { return bytes_; }
  // The source range of an Unmaterialized body (0 for the other states).
  std::uint64_t offset() const { return offset_; }
  std::uint64_t length() const { return length_; }

  friend bool operator==(const StreamBody& a, const StreamBody& b);

 private:
  Kind kind_;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
  SharedBytes bytes_;
};

struct Stream {
  Dictionary dict;
  StreamBody body;

  Stream clone() const;
  bool eq(const Stream& other) const;
};

using Array = std::vector<Object>;

class Object {
 public:
  // Declared in this order; the order is part of the interface.
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Integer,
    Real,
    String,
    Name,
    Array,
    Dictionary,
    Stream,
    Reference,
  };

  Object() = default;  // Null
  Object(Object&&) noexcept = default;
  Object& operator=(Object&&) noexcept = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object();

  static Object null() { return Object(); }
  static Object boolean(bool v) { return Object(std::in_place_index<1>, v); }
  static Object integer(std::int64_t v) { return Object(std::in_place_index<2>, v); }
  static Object real(double v) { return Object(std::in_place_index<3>, v); }
  static Object string(PdfString s) {
    return Object(std::in_place_index<4>, std::move(s));
  }
  static Object literal_string(std::string_view text) { return string(PdfString(text, false)); }
  static Object hex_string(std::string_view bytes) { return string(PdfString(bytes, true)); }
  static Object name(Name n) { return Object(std::in_place_index<5>, std::move(n)); }
  static Object array(Array a) { return Object(std::in_place_index<6>, std::move(a)); }
  static Object dictionary(Dictionary d) {
    return Object(std::in_place_index<7>, std::move(d));
  }
  static Object stream(Stream s);
  static Object stream(Dictionary dict, StreamBody body);
  static Object reference(ObjectId id) { return Object(std::in_place_index<9>, id); }
  static Object reference(std::uint32_t num, std::uint16_t gen) {
    return reference(ObjectId{num, gen});
  }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_integer() const;
  std::optional<double> as_real() const;
  // An Integer or a Real as a double.
  std::optional<double> as_number() const;
  std::optional<ObjectId> as_reference() const;
  const PdfString* as_string() const { return std::get_if<4>(&value_); }
  const Name* as_name() const { return std::get_if<5>(&value_); }
  const Array* as_array() const { return std::get_if<6>(&value_); }
  Array* as_array_mut() { return std::get_if<6>(&value_); }
  const Dictionary* as_dictionary() const { return std::get_if<7>(&value_); }
  Dictionary* as_dictionary_mut() { return std::get_if<7>(&value_); }
  const Stream* as_stream() const;
  Stream* as_stream_mut();
  // Whether this is the Name of these bytes.
  bool is_name(std::string_view bytes) const {
    const Name* n = as_name();
    return n != nullptr && n->bytes == bytes;
  }

  // A deep copy; stream bodies share their bytes.
  Object clone() const;
  // Structural equality: kinds must match (Integer 1 is not Real 1.0), reals compare as IEEE
  // numbers (NaN equals nothing), strings compare their hex flag too.
  bool eq(const Object& other) const;
  friend bool operator==(const Object& a, const Object& b) { return a.eq(b); }

 private:
  using Value = std::variant<std::monostate, bool, std::int64_t, double, PdfString, Name, Array,
                             Dictionary, std::unique_ptr<Stream>, ObjectId>;
  // Built in place: a temporary variant moved in trips GCC's maybe-uninitialized analysis.
  template <std::size_t I, typename... A>
  explicit Object(std::in_place_index_t<I> index, A&&... args)
      : value_(index, std::forward<A>(args)...) {}

  Value value_;
};

// A shared, immutable object: what resolution hands out and what caches hold.
using SharedObject = std::shared_ptr<const Object>;

inline SharedObject make_shared_object(Object object) {
  return std::make_shared<const Object>(std::move(object));
}

}  // namespace tavrel::pdf_core
