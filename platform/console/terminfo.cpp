// The compiled terminfo entry (a header of six little-endian counts, the names,
// the flags, the numbers, the string offsets and the string table; the 32-bit
// format differs only in the width of its numbers) and the parameter language of
// its strings. Files are read with open() and read() and numbers formatted here:
// the console's start needs nothing of the C library's stdio or printf.
#include "platform/console/terminfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace natter {

namespace {

// Ties a capability's terminfo name to its place in its own section of the entry. Flags, numbers
// and strings are each counted from 0, so an index means nothing without knowing which table it
// came from.
struct Index {
  std::string_view name;
  int index;
};

// Positions in the standard order of every compiled entry.
constexpr Index kFlagNames[] = {{"am", 1}, {"xenl", 4}};
constexpr Index kNumberNames[] = {{"cols", 0}, {"lines", 2}, {"colors", 13}};
constexpr Index kStringNames[] = {{"bel", 1},    {"clear", 5},   {"cup", 10},    {"civis", 13},
                                  {"cnorm", 16}, {"cvvis", 20},  {"smacs", 25},  {"blink", 26},
                                  {"bold", 27},  {"smcup", 28},  {"rev", 34},    {"rmacs", 38},
                                  {"sgr0", 39},  {"rmcup", 40},  {"acsc", 146},  {"smam", 151},
                                  {"rmam", 152}, {"enacs", 155}, {"setaf", 359}, {"setab", 360}};

// A name missing from the table gives -1, which the accessors below report as an absent
// capability. A new capability therefore needs its row in the table before it can be asked for.
template <std::size_t N>
int Find(const Index (&names)[N], std::string_view name) {
  for (const Index& i : names)
    if (i.name == name) return i.index;
  return -1;
}

// A little-endian signed count of width bytes at pos.
int Signed(std::string_view b, std::size_t pos, int width) {
  // Going through unsigned char keeps a byte of 0x80 or more from spreading its sign over the
  // higher bytes. Nothing here checks pos against the size; Parse does so before it calls.
  auto byte = [&](int i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + i]));
  };
  // The cast restores the sign: the bytes FF FF make 65535, which becomes -1, the format's mark
  // for an absent capability.
  if (width == 2) return static_cast<std::int16_t>(byte(0) | byte(1) << 8);
  return static_cast<std::int32_t>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
}

// The two magic numbers are octal: 0432 is 0x011A, stored as the bytes 1A 01, and 01036 is 0x021E,
// stored as 1E 02.
constexpr int kLegacyMagic = 0432;
constexpr int kWideMagic = 01036;
constexpr std::size_t kMaxEntry = 65536;  // the 32-bit format's entries stay well within

bool ReadEntry(const std::string& path, std::string* bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->clear();
  char chunk[4096];
  ssize_t n = 0;
  // The size is tested before each read, so the result can pass kMaxEntry by less than one chunk.
  // Afterwards n tells how the loop ended: 0 at the end of the file, negative on an error,
  // positive when the cap stopped it.
  while (bytes->size() < kMaxEntry && (n = ::read(fd, chunk, sizeof chunk)) > 0)
    bytes->append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return n >= 0 && !bytes->empty();
}

}  // namespace

// Checks the whole layout before it changes any member, so a false return leaves what an earlier
// Parse stored.
bool TermInfo::Parse(std::string_view b) {
  if (b.size() < 12) return false;
  const int magic = Signed(b, 0, 2);
  if (magic != kLegacyMagic && magic != kWideMagic) return false;
  // The width applies to the numbers section; the header's counts and the string offsets take two
  // bytes in both formats.
  const int width = magic == kWideMagic ? 4 : 2;
  const int names = Signed(b, 2, 2), nflags = Signed(b, 4, 2), nnumbers = Signed(b, 6, 2),
            nstrings = Signed(b, 8, 2), table = Signed(b, 10, 2);
  // A negative count would turn into a huge size in the casts below and defeat the bounds check.
  if (names < 0 || nflags < 0 || nnumbers < 0 || nstrings < 0 || table < 0) return false;
  std::size_t pos = 12 + static_cast<std::size_t>(names);
  const std::size_t flags_at = pos;
  pos += static_cast<std::size_t>(nflags);
  // With 21 bytes of names and 38 flags the flags end at 12 + 21 + 38 = 71, so the numbers start
  // at 72.
  if (pos % 2 != 0) ++pos;  // the numbers start on an even byte
  const std::size_t numbers_at = pos;
  pos += static_cast<std::size_t>(nnumbers) * static_cast<std::size_t>(width);
  const std::size_t offsets_at = pos;
  pos += static_cast<std::size_t>(nstrings) * 2;
  const std::size_t table_at = pos;
  // The table is the last section used, so this one comparison covers the reads of all the
  // sections before it. Bytes after the table are ignored.
  if (table_at + static_cast<std::size_t>(table) > b.size()) return false;

  flags_.assign(
      b.begin() + static_cast<std::ptrdiff_t>(flags_at),
      b.begin() + static_cast<std::ptrdiff_t>(flags_at + static_cast<std::size_t>(nflags)));
  numbers_.clear();
  for (int i = 0; i < nnumbers; ++i)
    numbers_.push_back(Signed(b, numbers_at + static_cast<std::size_t>(i * width), width));
  table_.assign(b.substr(table_at, static_cast<std::size_t>(table)));
  offsets_.clear();
  for (int i = 0; i < nstrings; ++i) {
    int off = Signed(b, offsets_at + static_cast<std::size_t>(i) * 2, 2);
    // A string must end inside the table; one that does not is taken as absent.
    if (off < 0 || off >= table ||
        table_.find('\0', static_cast<std::size_t>(off)) == std::string::npos)
      off = -1;
    // Absent strings are stored too, as -1, so that positions in offsets_ still match
    // kStringNames.
    offsets_.push_back(off);
  }
  return true;
}

bool TermInfo::Flag(std::string_view name) const {
  const int i = Find(kFlagNames, name);
  return i >= 0 && static_cast<std::size_t>(i) < flags_.size() &&
         flags_[static_cast<std::size_t>(i)] == 1;
}

// Gives -1 alike for an unknown name, an entry too short to hold the number, and a number stored
// as negative.
int TermInfo::Number(std::string_view name) const {
  const int i = Find(kNumberNames, name);
  if (i < 0 || static_cast<std::size_t>(i) >= numbers_.size()) return -1;
  const int n = numbers_[static_cast<std::size_t>(i)];
  return n < 0 ? -1 : n;
}

// Returns the string as stored, with its parameters still to be put in by ExpandParameters. An
// absent capability and an empty one both come back empty.
std::string TermInfo::String(std::string_view name) const {
  const int i = Find(kStringNames, name);
  if (i < 0 || static_cast<std::size_t>(i) >= offsets_.size()) return {};
  const int off = offsets_[static_cast<std::size_t>(i)];
  if (off < 0) return {};
  // The copy runs to the next NUL, which Parse has made sure lies inside the table.
  return std::string(table_.c_str() + off);
}

// Tries the directories in order and stops at the first file that parses; one that cannot be read
// or parsed does not end the search. When none will do, info is left as it was.
bool LoadTermInfo(std::string_view term, TermInfo* info) {
  // The name becomes the last part of a path, so a separator or a leading dot must not lead out of
  // the directories searched. The test for empty also covers the use of term[0] below.
  if (term.empty() || term.size() > 255 || term[0] == '.' ||
      term.find_first_of("/\\") != std::string_view::npos)
    return false;
  std::vector<std::string> dirs;
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
  if (!env("TERMINFO").empty()) dirs.push_back(env("TERMINFO"));
  if (!env("HOME").empty()) dirs.push_back(env("HOME") + "/.terminfo");
  const std::string list = env("TERMINFO_DIRS");
  // Running while start <= size lets a trailing colon yield its empty element: "/a:" gives /a and
  // then the system's directory.
  for (std::size_t start = 0; !list.empty() && start <= list.size();) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    // An empty element stands for the system's own directory.
    dirs.push_back(end > start ? list.substr(start, end - start) : "/usr/share/terminfo");
    start = end + 1;
  }
  for (const char* d :
       {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"})
    dirs.push_back(d);

  // For xterm each directory is tried as x/xterm and then as 78/xterm. The unsigned first letter
  // keeps both hex digits within 0 to 15.
  static constexpr char kHex[] = "0123456789abcdef";
  const unsigned char first = static_cast<unsigned char>(term[0]);
  const std::string leaf(term);
  std::string bytes;
  for (const std::string& dir : dirs) {
    // Directories are named by the first letter, or on some systems its hex code.
    for (const std::string& sub : {std::string(1, static_cast<char>(first)),
                                   std::string{kHex[first >> 4], kHex[first & 15]}}) {
      if (ReadEntry(dir + "/" + sub + "/" + leaf, &bytes) && info->Parse(bytes)) return true;
    }
  }
  return false;
}

namespace {

// printf's integer conversions as terminfo strings use them (%d %o %x %X with the
// flags - + # space 0, a width and a precision); written out here.
struct Conversion {
  // A precision of -1 means none was given, which differs from 0: a precision of 0 prints no
  // digits for the value 0.
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = 0, precision = -1;
  char kind = 'd';
};

// Keeps sign and digits apart until the end, so that zeros can go between them: -42 with the zero
// flag and width 5 becomes -0042. The result is appended to out.
void Format(const Conversion& c, int value, std::string& out) {
  std::string digits;
  std::string sign;
  // With no string parameters here, %s prints its number in decimal and ignores any precision.
  if (c.kind == 's' || c.kind == 'd') {
    // The wider type lets the lowest int be negated without overflow.
    long long v = value;
    if (v < 0) {
      sign = "-";
      v = -v;
    } else if (c.plus) {
      sign = "+";
    } else if (c.space) {
      sign = " ";
    }
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v != 0);
  } else {
    // Negative values show their two's complement bits, as in printf: -1 in %x gives ffffffff.
    unsigned v = static_cast<unsigned>(value);
    const unsigned base = c.kind == 'o' ? 8 : 16;
    const char* set = c.kind == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      digits.insert(digits.begin(), set[v % base]);
      v /= base;
    } while (v != 0);
    if (c.alternate && c.kind != 'o' && value != 0) sign = c.kind == 'X' ? "0X" : "0x";
  }
  if (c.kind != 's') {
    if (c.precision == 0 && value == 0) digits.clear();
    if (c.precision > 0 && static_cast<int>(digits.size()) < c.precision)
      digits.insert(0, static_cast<std::size_t>(c.precision) - digits.size(), '0');
    // This follows the precision step because a zero put in there already serves as the octal
    // prefix; it also gives back the single 0 that a precision of 0 removed.
    if (c.kind == 'o' && c.alternate && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
  }
  std::string body = sign + digits;
  const int pad = c.width - static_cast<int>(body.size());
  if (pad > 0) {
    // As in printf, left alignment wins over zero padding, and a given precision turns zero
    // padding off.
    if (c.left) {
      body.append(static_cast<std::size_t>(pad), ' ');
    } else if (c.zero && c.precision < 0 && c.kind != 's') {
      body.insert(sign.size(), static_cast<std::size_t>(pad), '0');
    } else {
      body.insert(0, static_cast<std::size_t>(pad), ' ');
    }
  }
  out += body;
}

// Past the %t's or %e's matching %e or %; (only a %; when to_end).
std::size_t SkipBranch(std::string_view s, std::size_t i, bool to_end) {
  // Counts the %? opened inside the skipped part, so that their %e and %; are not taken for the
  // ones being looked for.
  int depth = 0;
  while (i < s.size()) {
    if (s[i] != '%' || i + 1 >= s.size()) {
      ++i;
      continue;
    }
    const char c = s[i + 1];
    // Both characters are passed together, so in "%%;" the second percent sign is not read as the
    // start of a %;.
    i += 2;
    if (c == '?') {
      ++depth;
    } else if (c == ';') {
      if (depth == 0) return i;
      --depth;
    } else if (c == 'e' && depth == 0 && !to_end) {
      return i;
    }
  }
  // With no match the end of the string is returned, and the expansion stops there.
  return i;
}

}  // namespace

// Runs the string as a small stack program. With the common setaf form
// %?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m, colour 1 gives 31m: the first test
// holds, and %e skips to the end. Colour 9 fails it, passes the second and gives 91m. Parameters 3
// to 9 are 0, and the variables start at 0 on each call.
std::string ExpandParameters(std::string_view s, int p1, int p2) {
  int params[9] = {p1, p2};
  int vars[52] = {};
  std::vector<int> stack;
  auto pop = [&stack] {
    // A malformed string that pops too much gets zeros instead of reading an empty stack.
    if (stack.empty()) return 0;
    const int v = stack.back();
    stack.pop_back();
    return v;
  };
  auto var = [&vars](char name) -> int* {
    if (name >= 'a' && name <= 'z') return &vars[name - 'a'];
    if (name >= 'A' && name <= 'Z') return &vars[26 + name - 'A'];
    return nullptr;
  };
  // A string in termcap's style names no parameter: its conversions take them in order.
  const bool implicit = s.find("%p") == std::string_view::npos;
  // The values go on the stack now, so %i must take effect before that. They are pushed last
  // first, so the first conversion pops the first parameter: "%i%d;%dH" with 4 and 9 gives 5;10H.
  if (implicit) {
    if (s.find("%i") != std::string_view::npos) {
      ++params[0];
      ++params[1];
    }
    for (int k = 8; k >= 0; --k) stack.push_back(params[k]);
  }
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '%') {
      out += s[i++];
      continue;
    }
    if (++i >= s.size()) break;
    const char c = s[i++];
    auto binary = [&](auto op) {
      // The right operand was pushed last and comes off first, so %p1%{8}%- means p1 - 8.
      const int y = pop(), x = pop();
      stack.push_back(op(x, y));
    };
    switch (c) {
      case '%':
        out += '%';
        break;
      case 'c': {
        const int v = pop();
        out += static_cast<char>(v == 0 ? 0200 : v);  // a NUL would end the string
        break;
      }
      case 'p':
        if (i < s.size() && s[i] >= '1' && s[i] <= '9') stack.push_back(params[s[i] - '1']);
        // This may step past the end of a cut-off string; the reads of s test i first, and the
        // loop then ends.
        ++i;
        break;
      case 'P':
        if (i < s.size())
          if (int* v = var(s[i])) *v = pop();
        ++i;
        break;
      case 'g':
        if (i < s.size()) {
          int* v = var(s[i]);
          stack.push_back(v != nullptr ? *v : 0);
        }
        ++i;
        break;
      case '\'':
        if (i < s.size()) stack.push_back(static_cast<unsigned char>(s[i]));
        i += 2;  // the character and its closing quote
        break;
      case '{': {
        int v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
        if (i < s.size() && s[i] == '}') ++i;
        stack.push_back(v);
        break;
      }
      case 'l':
        // Popping the operand and pushing a length of 0 leaves the stack as deep as the string
        // expects.
        pop();
        stack.push_back(0);
        break;  // there are no string parameters
      case '+':
        binary([](int x, int y) { return x + y; });
        break;
      case '-':
        binary([](int x, int y) { return x - y; });
        break;
      case '*':
        binary([](int x, int y) { return x * y; });
        break;
      case '/':
        binary([](int x, int y) { return y != 0 ? x / y : 0; });
        break;
      case 'm':
        binary([](int x, int y) { return y != 0 ? x % y : 0; });
        break;
      case '&':
        binary([](int x, int y) { return x & y; });
        break;
      case '|':
        binary([](int x, int y) { return x | y; });
        break;
      case '^':
        binary([](int x, int y) { return x ^ y; });
        break;
      case '=':
        binary([](int x, int y) { return x == y ? 1 : 0; });
        break;
      case '<':
        binary([](int x, int y) { return x < y ? 1 : 0; });
        break;
      case '>':
        binary([](int x, int y) { return x > y ? 1 : 0; });
        break;
      case 'A':
        binary([](int x, int y) { return x != 0 && y != 0 ? 1 : 0; });
        break;
      case 'O':
        binary([](int x, int y) { return x != 0 || y != 0 ? 1 : 0; });
        break;
      case '!':
        stack.push_back(pop() == 0 ? 1 : 0);
        break;
      case '~':
        stack.push_back(~pop());
        break;
      case 'i':
        // In the implicit style the increment was made before the parameters were pushed.
        if (!implicit) {
          ++params[0];
          ++params[1];
        }
        break;
      // These just mark the bounds of a conditional for SkipBranch; met in the normal run they do
      // nothing.
      case '?':
      case ';':
        break;
      case 't':
        // On zero the run goes on after the matching %e, where a further condition and %t may
        // follow as an else-if, or after %; when there is no else.
        if (pop() == 0) i = SkipBranch(s, i, false);
        break;
      case 'e':
        // Reaching %e in the normal run means the branch before it was taken, so everything up to
        // the matching %; is passed over.
        i = SkipBranch(s, i, true);
        break;
      default: {
        // A conversion: %[[:]flags][width[.precision]]{d,o,x,X,s}.
        Conversion conv;
        // Steps back to c, which may itself be a flag, a digit or the conversion letter.
        std::size_t j = i - 1;
        // Without the colon, %- and %+ are arithmetic, so those two flags count only after it.
        const bool colon = s[j] == ':';
        if (colon) ++j;
        for (; j < s.size(); ++j) {
          const char f = s[j];
          if (f == '#') {
            conv.alternate = true;
          } else if (f == ' ') {
            conv.space = true;
          } else if (colon && f == '-') {
            conv.left = true;
          } else if (colon && f == '+') {
            conv.plus = true;
          } else {
            break;
          }
        }
        // The 0 is noted but not consumed; the width loop reads it harmlessly, so "02" gives the
        // zero flag and width 2.
        if (j < s.size() && s[j] == '0') conv.zero = true;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9')
          conv.width = conv.width * 10 + (s[j++] - '0');
        if (j < s.size() && s[j] == '.') {
          conv.precision = 0;
          for (++j; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j)
            conv.precision = conv.precision * 10 + (s[j] - '0');
        }
        // Anything else pops nothing and prints nothing; i still stands just after c, and the text
        // from there is handled as usual.
        if (j < s.size() &&
            (s[j] == 'd' || s[j] == 'o' || s[j] == 'x' || s[j] == 'X' || s[j] == 's')) {
          conv.kind = s[j];
          Format(conv, pop(), out);
          i = j + 1;
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace natter
