// What `natter --list` shows: a row per door made from the door's answer to a
// status request, sorted, and printed as a table whose columns fit what they
// show or as JSON for a board's status page.
//
// A door's answer is tab-separated: node, whether a console is attached ("yes"
// or "no"), the caller's name, the line's kind, the time entered as the door
// shows it, the time left (H:MM), paging ("yes" or "no"); then NAME=VALUE
// fields in any order. A door older than a field sends none, and its row keeps
// that field's default; a name the list does not know is passed over. So doors
// and lists of different versions understand each other.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace natter {

// The NAME=VALUE fields of a door's status.
namespace door_status {
inline constexpr const char* kPeer = "peer";    // the socket's peer, or the device's path
inline constexpr const char* kSince = "since";  // time entered, seconds since 1970 (UTC)
inline constexpr const char* kPagingSince = "paging_since";  // as since; only while paging
inline constexpr const char* kPagingReason = "paging_reason";
inline constexpr const char* kConsoleUser = "console_user";  // who types on the console
inline constexpr const char* kWatchers = "watchers";         // consoles that only watch
}  // namespace door_status

// One NAME=VALUE field as it follows the fixed ones: a tab, the name, '=' and the
// value, whose tabs and line ends must already be gone.
std::string StatusField(const char* name, const std::string& value);

struct DoorRow {
  int node = 0;
  std::string place;  // the run directory its socket is in
  uid_t uid = 0;      // the door's user, as the kernel names it
  std::string user;   // that user's name
  std::string caller, line, peer;
  std::string entered;      // the door's own clock text
  std::int64_t since = -1;  // seconds since 1970; -1: not told
  std::string left;         // H:MM
  bool attached = false;
  std::string console_user;
  int watchers = 0;
  bool paging = false;
  std::int64_t paging_since = -1;
  std::string paging_reason;
  std::string notes;  // the notes file of its run directory, "" when there is none
};

// Fills the door's fields of *row from its answer (node, place and user are the
// finder's); every text is made printable ASCII and cut short, since a caller
// chose some of it. false when the answer is not a door's status at all.
bool ParseDoorStatus(const std::string& answer, DoorRow* row);

// By node, then by place.
void SortDoorRows(std::vector<DoorRow>* rows);

// The table: a header and a row per door ("" with no door).
std::string DoorListText(const std::vector<DoorRow>& rows);
// A JSON array with an object per door (docs/natter.1 names the fields).
std::string DoorListJson(const std::vector<DoorRow>& rows);
// text as a JSON string with its quotes: controls as \u00XX, bytes that are not
// UTF-8 as U+FFFD.
std::string JsonString(const std::string& text);

// The rows (the first is the header) as lines of text, columns one blank apart,
// the last column unpadded. A row shorter than the header is blank where it ends.
std::string DoorTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace natter
