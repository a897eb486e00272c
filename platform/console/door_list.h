// The table `natter --list` prints: a header and a row per door, each column as
// wide as the widest thing it shows, so that a long line kind or caller's name
// never runs into the column beside it.
#pragma once

#include <string>
#include <vector>

namespace natter {

// The rows (the first is the header) as lines of text, columns one blank apart,
// the last column unpadded. A row shorter than the header is blank where it ends.
std::string DoorTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace natter
