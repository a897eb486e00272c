// The telnet layer over libtelnet. Input goes to libtelnet one byte at a time so
// that the moment a client claims a compressed stream is known exactly (see
// OnEvent); the door reads one byte per call anyway.
#include "door/terminal/telnet_codec.h"

#include <stddef.h>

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
  typed_ = typed;
  for (std::size_t i = 0; i < size; ++i) {
    telnet_recv(telnet_, reinterpret_cast<const char*>(raw + i), 1);
    if (compressed_) {
      // Compression only ever runs from server to client, and nothing agreed to
      // it; a fresh parser keeps reading the client's bytes as they are.
      compressed_ = false;
      Restart();
    }
  }
  typed_ = nullptr;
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
      if (self->typed_ == nullptr) return;
      for (std::size_t i = 0; i < event->data.size; ++i) {
        char c = event->data.buffer[i];
        // A client's Enter is CR LF or CR NUL; the door expects the CR alone.
        if (self->after_cr_ && (c == '\n' || c == '\0')) {
          self->after_cr_ = false;
          continue;
        }
        self->after_cr_ = c == '\r';
        self->typed_->push_back(c);
      }
      return;
    case TELNET_EV_SEND:
      self->sink_->append(event->data.buffer, event->data.size);
      return;
    case TELNET_EV_COMPRESS:
      if (event->compress.state != 0) self->compressed_ = true;
      return;
    default:
      // Commands, subnegotiations and protocol errors carry nothing the caller typed.
      return;
  }
}

}  // namespace natter
