#include "pdf-core/object.hpp"

#include <algorithm>
#include <cstring>

namespace tavrel::pdf_core {

SharedBytes::SharedBytes(Bytes bytes) : size_(bytes.size()) {
  buffer_ = std::make_shared<const Bytes>(std::move(bytes));
}

SharedBytes::SharedBytes(std::string_view bytes) : SharedBytes(Bytes(bytes.begin(), bytes.end())) {}

SharedBytes SharedBytes::slice(std::size_t offset, std::size_t length) const {
  SharedBytes out;
  out.buffer_ = buffer_;
  offset = std::min(offset, size_);
  out.offset_ = offset_ + offset;
  out.size_ = std::min(length, size_ - offset);
  return out;
}

bool operator==(const SharedBytes& a, const SharedBytes& b) {
  if (a.size_ != b.size_) return false;
  if (a.size_ == 0 || a.data() == b.data()) return true;
  return std::memcmp(a.data(), b.data(), a.size_) == 0;
}

// Dictionary ----------------------------------------------------------------------------------

namespace {

// The first entry whose key is not below `key`.
template <typename Vec>
auto lower_bound_key(Vec& entries, std::string_view key) {
  return std::lower_bound(entries.begin(), entries.end(), key,
                          [](const Dictionary::Entry& e, std::string_view k) {
                            return std::string_view(e.first.bytes) < k;
                          });
}

}  // namespace

Dictionary::Dictionary() = default;
Dictionary::~Dictionary() = default;
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;

Dictionary Dictionary::from_pairs(std::vector<Entry> pairs) {
  // A stable sort keeps equal keys in their given order, so the last of each run is the pair
  // that came last.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  Dictionary d;
  d.entries_.reserve(pairs.size());
  for (auto& p : pairs) {
    if (!d.entries_.empty() && d.entries_.back().first == p.first) {
      d.entries_.back().second = std::move(p.second);
    } else {
      d.entries_.push_back(std::move(p));
    }
  }
  return d;
}

std::optional<Object> Dictionary::insert(Name key, Object value) {
  // Keys mostly arrive in order (parsed files, serialised dictionaries): append fast.
  if (entries_.empty() || entries_.back().first < key) {
    entries_.emplace_back(std::move(key), std::move(value));
    return std::nullopt;
  }
  auto it = lower_bound_key(entries_, key.bytes);
  if (it != entries_.end() && it->first == key) {
    std::optional<Object> old(std::move(it->second));
    it->second = std::move(value);
    return old;
  }
  entries_.emplace(it, std::move(key), std::move(value));
  return std::nullopt;
}

std::optional<Object> Dictionary::remove(std::string_view key) {
  auto it = lower_bound_key(entries_, key);
  if (it == entries_.end() || it->first.bytes != key) return std::nullopt;
  std::optional<Object> old(std::move(it->second));
  entries_.erase(it);
  return old;
}

const Object* Dictionary::get(std::string_view key) const {
  auto it = lower_bound_key(entries_, key);
  if (it == entries_.end() || it->first.bytes != key) return nullptr;
  return &it->second;
}

Object* Dictionary::get_mut(std::string_view key) {
  auto it = lower_bound_key(entries_, key);
  if (it == entries_.end() || it->first.bytes != key) return nullptr;
  return &it->second;
}

std::size_t Dictionary::size() const { return entries_.size(); }
bool Dictionary::empty() const { return entries_.empty(); }
std::span<const Dictionary::Entry> Dictionary::entries() const { return entries_; }
std::span<Dictionary::Entry> Dictionary::entries_mut() { return entries_; }
const Dictionary::Entry* Dictionary::begin() const { return entries_.data(); }
const Dictionary::Entry* Dictionary::end() const { return entries_.data() + entries_.size(); }

Dictionary Dictionary::clone() const {
  Dictionary d;
  d.entries_.reserve(entries_.size());
  for (const auto& [k, v] : entries_) d.entries_.emplace_back(k, v.clone());
  return d;
}

bool Dictionary::eq(const Dictionary& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first != other.entries_[i].first) return false;
    if (!entries_[i].second.eq(other.entries_[i].second)) return false;
  }
  return true;
}

// Streams -------------------------------------------------------------------------------------

StreamBody StreamBody::unmaterialized(std::uint64_t offset, std::uint64_t length) {
  StreamBody b;
  b.kind_ = Kind::Unmaterialized;
  b.offset_ = offset;
  b.length_ = length;
  return b;
}

StreamBody StreamBody::verbatim(SharedBytes bytes) {
  StreamBody b;
  b.kind_ = Kind::Verbatim;
  b.bytes_ = std::move(bytes);
  return b;
}

StreamBody StreamBody::compressible(SharedBytes bytes) {
  StreamBody b;
  b.kind_ = Kind::Compressible;
  b.bytes_ = std::move(bytes);
  return b;
}

bool operator==(const StreamBody& a, const StreamBody& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == StreamBody::Kind::Unmaterialized) {
    return a.offset_ == b.offset_ && a.length_ == b.length_;
  }
  return a.bytes_ == b.bytes_;
}

Stream Stream::clone() const { return Stream{dict.clone(), body}; }

bool Stream::eq(const Stream& other) const { return dict.eq(other.dict) && body == other.body; }

// Object --------------------------------------------------------------------------------------

Object::~Object() = default;

Object Object::stream(Stream s) {
  return Object(std::in_place_index<8>, std::make_unique<Stream>(std::move(s)));
}

Object Object::stream(Dictionary dict, StreamBody body) {
  return stream(Stream{std::move(dict), std::move(body)});
}

std::optional<bool> Object::as_bool() const {
  if (const bool* v = std::get_if<1>(&value_)) return *v;
  return std::nullopt;
}

std::optional<std::int64_t> Object::as_integer() const {
  if (const std::int64_t* v = std::get_if<2>(&value_)) return *v;
  return std::nullopt;
}

std::optional<double> Object::as_real() const {
  if (const double* v = std::get_if<3>(&value_)) return *v;
  return std::nullopt;
}

std::optional<double> Object::as_number() const {
  if (const std::int64_t* v = std::get_if<2>(&value_)) return static_cast<double>(*v);
  return as_real();
}

std::optional<ObjectId> Object::as_reference() const {
  if (const ObjectId* v = std::get_if<9>(&value_)) return *v;
  return std::nullopt;
}

const Stream* Object::as_stream() const {
  const auto* p = std::get_if<8>(&value_);
  return p != nullptr ? p->get() : nullptr;
}

Stream* Object::as_stream_mut() {
  auto* p = std::get_if<8>(&value_);
  return p != nullptr ? p->get() : nullptr;
}

Object Object::clone() const {
  switch (kind()) {
    case Kind::Null: return Object();
    case Kind::Bool: return boolean(std::get<1>(value_));
    case Kind::Integer: return integer(std::get<2>(value_));
    case Kind::Real: return real(std::get<3>(value_));
    case Kind::String: return string(std::get<4>(value_));
    case Kind::Name: return name(std::get<5>(value_));
    case Kind::Array: {
      const Array& a = std::get<6>(value_);
      Array out;
      out.reserve(a.size());
      for (const Object& o : a) out.push_back(o.clone());
      return array(std::move(out));
    }
    case Kind::Dictionary: return dictionary(std::get<7>(value_).clone());
    case Kind::Stream: return stream(std::get<8>(value_)->clone());
    case Kind::Reference: return reference(std::get<9>(value_));
  }
  return Object();
}

bool Object::eq(const Object& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return std::get<1>(value_) == std::get<1>(other.value_);
    case Kind::Integer: return std::get<2>(value_) == std::get<2>(other.value_);
    case Kind::Real: return std::get<3>(value_) == std::get<3>(other.value_);
    case Kind::String: return std::get<4>(value_) == std::get<4>(other.value_);
    case Kind::Name: return std::get<5>(value_) == std::get<5>(other.value_);
    case Kind::Array: {
      const Array& a = std::get<6>(value_);
      const Array& b = std::get<6>(other.value_);
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a[i].eq(b[i])) return false;
      }
      return true;
    }
    case Kind::Dictionary: return std::get<7>(value_).eq(std::get<7>(other.value_));
    case Kind::Stream: return std::get<8>(value_)->eq(*std::get<8>(other.value_));
    case Kind::Reference: return std::get<9>(value_) == std::get<9>(other.value_);
  }
  return false;
}

}  // namespace tavrel::pdf_core
