// A text dump of laid-out pages for tests: one line per page and per item, group contents
// nested by two spaces. Numbers are written with at most four decimals; colours only when
// they are not black; texts quoted with \t, \n, \" and \\ escaped.
#pragma once

#include <span>
#include <string>

#include "pdf-typeset/output.hpp"

namespace tavrel::pdf_typeset::testing {

std::string dump_items(std::span<const PageItem> items, int depth = 0);
std::string dump_pages(std::span<const Page> pages);

// Only the text items, "x,y text" per line, pages separated by "--".
std::string dump_texts(std::span<const Page> pages);

}  // namespace tavrel::pdf_typeset::testing
