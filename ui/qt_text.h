#pragma once

#include <QString>

#include <string_view>

namespace quorbel {

// The windows' texts come from the presenter as UTF-8, shared with the
// program's other faces; Qt wants them as QString.
inline QString qtText(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace quorbel
