// The list of running doors: rows from the doors' answers, as a table whose
// columns fit what they show, or as JSON.
#include "platform/console/door_list.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <tuple>

#include "platform/console/door_search.h"

namespace natter {
namespace {

// Longest text kept of any field a door sends.
constexpr std::size_t kMaxField = 255;
// How much of a caller's name and of a page's reason the table shows.
constexpr std::size_t kMaxCell = 40;

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == '\t')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

bool Number(const std::string& text, std::int64_t* value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *value);
  return !text.empty() && error == std::errc() && at == end;
}

std::string Cut(const std::string& text, std::size_t length) {
  return text.size() <= length ? text : text.substr(0, length - 3) + "...";
}

bool LocalTm(std::int64_t seconds, std::tm* tm) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  return seconds >= 0 && ::localtime_r(&t, tm) != nullptr;
}

std::string ClockOf(std::int64_t seconds) {
  std::tm tm{};
  char text[16];
  if (!LocalTm(seconds, &tm) || std::strftime(text, sizeof text, "%H:%M", &tm) == 0) return "?";
  return text;
}

// ISO 8601 with the offset from UTC, as a JSON value; null when not told.
std::string JsonTime(std::int64_t seconds) {
  std::tm tm{};
  char text[40];
  if (!LocalTm(seconds, &tm) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm) == 0)
    return "null";
  std::string iso = text;
  iso.insert(iso.size() - 2, ":");  // +0100 -> +01:00
  return "\"" + iso + "\"";
}

// H:MM as minutes, for JSON; null when the door sent something else.
std::string JsonMinutes(const std::string& left) {
  const std::size_t colon = left.find(':');
  std::int64_t hours = 0, minutes = 0;
  if (colon == std::string::npos || !Number(left.substr(0, colon), &hours) ||
      !Number(left.substr(colon + 1), &minutes))
    return "null";
  return std::to_string(hours * 60 + minutes);
}

std::string ConsoleCell(const DoorRow& row) {
  std::string cell = !row.console_user.empty() ? row.console_user
                     : row.attached            ? "attached"
                                               : "none";
  if (row.watchers > 0) cell += "+" + std::to_string(row.watchers);
  return cell;
}

std::string PagingCell(const DoorRow& row) {
  if (!row.paging) return "no";
  if (row.paging_since < 0) return "yes";
  return ClockOf(row.paging_since) + " \"" + Cut(row.paging_reason, kMaxCell) + "\"";
}

// The length of the UTF-8 sequence at text[i], 0 when none starts there.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  unsigned min = 0;
  unsigned code = 0;
  if (b >= 0xc2 && b <= 0xdf) {
    length = 2, code = b & 0x1fu, min = 0x80;
  } else if (b >= 0xe0 && b <= 0xef) {
    length = 3, code = b & 0x0fu, min = 0x800;
  } else if (b >= 0xf0 && b <= 0xf4) {
    length = 4, code = b & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xc0u) != 0x80u) return 0;
    code = (code << 6) | (c & 0x3fu);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

}  // namespace

std::string StatusField(const char* name, const std::string& value) {
  return std::string("\t") + name + "=" + value;
}

bool ParseDoorStatus(const std::string& answer, DoorRow* row) {
  const std::vector<std::string> f = Split(answer);
  std::int64_t node = 0;
  if (f.size() < 7 || !Number(f[0], &node)) return false;
  row->node = static_cast<int>(node);
  row->attached = f[1] == "yes";
  row->caller = Printable(f[2], kMaxField);
  row->line = Printable(f[3], kMaxField);
  row->entered = Printable(f[4], kMaxField);
  row->left = Printable(f[5], kMaxField);
  row->paging = f[6] == "yes";
  for (std::size_t i = 7; i < f.size(); ++i) {
    const std::size_t equals = f[i].find('=');
    if (equals == std::string::npos) continue;
    const std::string name = f[i].substr(0, equals);
    const std::string value = Printable(f[i].substr(equals + 1), kMaxField);
    std::int64_t number = 0;
    if (name == door_status::kPeer) {
      row->peer = value;
    } else if (name == door_status::kSince && Number(value, &number)) {
      row->since = number;
    } else if (name == door_status::kPagingSince && Number(value, &number)) {
      row->paging_since = number;
    } else if (name == door_status::kPagingReason) {
      row->paging_reason = value;
    } else if (name == door_status::kConsoleUser) {
      row->console_user = value;
    } else if (name == door_status::kWatchers && Number(value, &number) && number >= 0 &&
               number < 1000000) {
      row->watchers = static_cast<int>(number);
    }
  }
  return true;
}

void SortDoorRows(std::vector<DoorRow>* rows) {
  std::stable_sort(rows->begin(), rows->end(), [](const DoorRow& a, const DoorRow& b) {
    return std::tie(a.node, a.place) < std::tie(b.node, b.place);
  });
}

std::string DoorListText(const std::vector<DoorRow>& rows) {
  if (rows.empty()) return {};
  std::vector<std::vector<std::string>> table = {
      {"NODE", "CALLER", "LINE", "USER", "SINCE", "LEFT", "CONSOLE", "PAGING", "PLACE", "NOTES"}};
  for (const DoorRow& row : rows) {
    const std::string line = row.peer.empty() ? row.line : row.line + " " + row.peer;
    table.push_back({std::to_string(row.node), Cut(row.caller, kMaxCell), line,
                     Printable(row.user, kMaxCell),
                     row.since >= 0 ? ClockOf(row.since) : row.entered, row.left, ConsoleCell(row),
                     PagingCell(row), Printable(row.place, 4096), Printable(row.notes, 4096)});
  }
  return DoorTable(table);
}

std::string DoorListJson(const std::vector<DoorRow>& rows) {
  if (rows.empty()) return "[]\n";
  std::string out = "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DoorRow& r = rows[i];
    out += "  {\"node\": " + std::to_string(r.node) + ", \"place\": " + JsonString(r.place) +
           ", \"caller\": " + JsonString(r.caller) + ", \"line\": " + JsonString(r.line) +
           ", \"peer\": " + JsonString(r.peer) + ", \"user\": " + JsonString(r.user) +
           ", \"uid\": " + std::to_string(r.uid) + ", \"since\": " + JsonTime(r.since) +
           ", \"entered\": " + JsonString(r.entered) + ", \"left\": " + JsonMinutes(r.left) +
           ", \"attached\": " + (r.attached ? "true" : "false") +
           ", \"console_user\": " + JsonString(r.console_user) +
           ", \"watchers\": " + std::to_string(r.watchers) +
           ", \"paging\": " + (r.paging ? "true" : "false") +
           ", \"paging_since\": " + (r.paging ? JsonTime(r.paging_since) : "null") +
           ", \"paging_reason\": " + (r.paging ? JsonString(r.paging_reason) : "null") +
           ", \"notes\": " + (r.notes.empty() ? "null" : JsonString(r.notes)) + "}" +
           (i + 1 < rows.size() ? ",\n" : "\n");
  }
  return out + "]\n";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    } else if (b >= 0x80) {
      const std::size_t length = Utf8Length(text, i);
      if (length == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    } else {
      out += static_cast<char>(b);
    }
    ++i;
  }
  return out + "\"";
}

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
