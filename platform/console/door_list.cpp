// The list of running doors as a table whose columns fit what they show.
#include "platform/console/door_list.h"

#include <algorithm>

namespace natter {

std::string DoorTable(const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return {};
  const std::size_t columns = rows.front().size();
  std::vector<std::size_t> width(columns, 0);
  for (const std::vector<std::string>& row : rows)
    for (std::size_t c = 0; c < columns && c < row.size(); ++c)
      width[c] = std::max(width[c], row[c].size());
  std::string out;
  for (const std::vector<std::string>& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string& cell = c < row.size() ? row[c] : std::string();
      line += cell;
      if (c + 1 < columns) line.append(width[c] - cell.size() + 1, ' ');
    }
    // Blank cells at the end of a row leave no blanks behind them.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

}  // namespace natter
