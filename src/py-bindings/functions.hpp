// The document functions of the module: version, open, open_bytes and probe_doc.
#pragma once

#include <span>

#include "py-bindings/binding.hpp"

namespace tavrel::py {

// The package version, also the module attribute __version__.
inline constexpr const char* kVersion = "0.5.0";

// Their method definitions, in the order the module adds them (static storage).
std::span<PyMethodDef> document_functions();

}  // namespace tavrel::py
