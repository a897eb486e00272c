// A terminal's description read straight from the system's compiled terminfo
// database, and the expansion of its parameterised strings. The few capabilities
// the console draws with are all it needs; a curses library would bring its own
// file reading, formatting and caches to every run for the same few strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace natter {

class TermInfo {
 public:
  // Reads an entry's compiled bytes (either the 16-bit or the 32-bit number
  // format); false when they are not one.
  bool Parse(std::string_view bytes);

  // By capability name (am, cols, cup ...); absent or cancelled capabilities are
  // false, -1 and the empty string. Only the names the console uses are known.
  bool Flag(std::string_view name) const;
  int Number(std::string_view name) const;
  std::string String(std::string_view name) const;

 private:
  std::vector<char> flags_;
  std::vector<int> numbers_;
  std::vector<int> offsets_;  // into table_, -1 when absent
  std::string table_;
};

// The entry for term from the database directories terminfo users know: $TERMINFO,
// ~/.terminfo, $TERMINFO_DIRS, then the system's. False when there is none, or
// when term is no plain name (it is not allowed to lead the search elsewhere).
bool LoadTermInfo(std::string_view term, TermInfo* info);

// A parameterised string (cup, setaf ...) with its parameters put in, by the
// terminfo language (%p1, %d, %i, %{n}, %? %t %e %; and the rest).
std::string ExpandParameters(std::string_view templ, int p1 = 0, int p2 = 0);

}  // namespace natter
