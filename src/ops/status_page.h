// The status page: one self-contained HTML file (status_page.html, its
// script and styles inline) built into the binary.
#pragma once

#include <string_view>

namespace ops {

std::string_view StatusPage();

}  // namespace ops
