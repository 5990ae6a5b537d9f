// The error of FontFile::parse until the PDF object layer's error type is available here.
#pragma once

#include <string_view>

namespace tavrel::pdf_edit {

struct FontFileError {
  std::string_view message;
};

}  // namespace tavrel::pdf_edit
