// The telnet layer over libtelnet. Input goes to libtelnet one byte at a time, so
// that what comes out for each byte can be checked against it (see Decode); the
// door reads one byte per call anyway.
#include "door/line/telnet_codec.h"

// libtelnet.h needs size_t declared before it; the header above does that.
#include <libtelnet.h>

namespace natter {
namespace {

// The modes a door's caller needs; every other option a client asks for is refused.
// Binary is accepted so that a late answer to a board's own offer is not undone.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

#ifdef NATTER_TELNET_WITHOUT_ZLIB
// The static libtelnet is built to compress, which only a server starts and the
// door never does; what a client claims fails here at once, libtelnet reports it
// and reads on in plain bytes. The door thus carries no zlib and loads none: the
// shared one alone would keep close to 0.1 MiB more resident.
extern "C" {
int inflateInit_(void*, const char*, int) { return -6; }  // Z_VERSION_ERROR
int deflateInit_(void*, int, const char*, int) { return -6; }
int inflate(void*, int) { return -2; }  // Z_STREAM_ERROR: never reached
int deflate(void*, int) { return -2; }
int inflateEnd(void*) { return -2; }
int deflateEnd(void*) { return -2; }
const char* zError(int) { return "the door does not compress"; }
}
#endif

TelnetCodec::TelnetCodec() : sink_(&replies_) {
  telnet_ = telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this);
}

TelnetCodec::~TelnetCodec() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetCodec::Restart() {
  telnet_free(telnet_);
  telnet_ = telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this);
}

void TelnetCodec::OfferCharacterMode() {
  if (telnet_ == nullptr) return;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
}

void TelnetCodec::Decode(const std::uint8_t* raw, std::size_t size, std::string* typed) {
  if (telnet_ == nullptr) return;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = raw[i];
    emitted_.clear();
    telnet_recv(telnet_, reinterpret_cast<const char*>(&byte), 1);
    // One byte in can only be that byte out, and a 255 only as the second of an
    // escaped pair. Some malformed subnegotiations confuse the parser into giving
    // back bytes of a command; a fresh parser is back in step with the stream.
    bool in_step = emitted_.empty() ||
                   (emitted_.size() == 1 && static_cast<std::uint8_t>(emitted_[0]) == byte &&
                    (byte != 0xff || previous_ == 0xff));
    if (in_step) {
      for (char c : emitted_) AppendTyped(c, typed);
    }
    // Compression only ever runs from server to client, and nothing agreed to it;
    // a parser that started inflating the client's bytes, or gave up, is
    // replaced as well.
    if (!in_step || lost_) {
      lost_ = false;
      Restart();
    }
    previous_ = byte;
  }
}

void TelnetCodec::AppendTyped(char c, std::string* typed) {
  // A client's Enter is CR LF or CR NUL; the door expects the CR alone.
  if (after_cr_ && (c == '\n' || c == '\0')) {
    after_cr_ = false;
    return;
  }
  after_cr_ = c == '\r';
  typed->push_back(c);
}

void TelnetCodec::Encode(const std::uint8_t* data, std::size_t size, std::string* raw) {
  if (telnet_ == nullptr) return;
  sink_ = raw;
  telnet_send(telnet_, reinterpret_cast<const char*>(data), size);
  sink_ = &replies_;
}

std::string TelnetCodec::TakeReplies() {
  std::string taken;
  taken.swap(replies_);
  return taken;
}

void TelnetCodec::OnEvent(telnet_t* /*telnet*/, telnet_event_t* event, void* self_ptr) {
  auto* self = static_cast<TelnetCodec*>(self_ptr);
  switch (event->type) {
    case TELNET_EV_DATA:
      self->emitted_.append(event->data.buffer, event->data.size);
      return;
    case TELNET_EV_SEND:
      self->sink_->append(event->data.buffer, event->data.size);
      return;
    case TELNET_EV_COMPRESS:
      if (event->compress.state != 0) self->lost_ = true;
      return;
    case TELNET_EV_ERROR:
      // libtelnet's own word for a state it cannot go on from, such as a start
      // of compression that failed inside a subnegotiation.
      self->lost_ = true;
      return;
    default:
      // Commands, subnegotiations and protocol errors carry nothing the caller typed.
      return;
  }
}

}  // namespace natter
