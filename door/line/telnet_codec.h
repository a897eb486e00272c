// The telnet layer of a caller's socket, over libtelnet: takes the raw bytes a
// telnet client sends and gives back only what the caller typed (commands and option
// negotiation removed, CR NUL and CR LF turned into CR, IAC IAC into one 255), and
// turns the door's bytes into telnet (255 doubled). Answers to the client's
// negotiation are collected for the line to send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace natter {

class TelnetCodec {
 public:
  TelnetCodec();
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // Asks a client for character mode: the door echoes, and neither side sends
  // go-ahead. A board that hands over its socket has done this already.
  void OfferCharacterMode();
  // Appends to *typed what the caller typed among the raw bytes.
  void Decode(const std::uint8_t* raw, std::size_t size, std::string* typed);
  // Appends to *raw the telnet form of the door's bytes.
  void Encode(const std::uint8_t* data, std::size_t size, std::string* raw);
  // The negotiation answers gathered since the last call.
  std::string TakeReplies();

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Restart();
  void AppendTyped(char c, std::string* typed);

  telnet_t* telnet_ = nullptr;
  std::string replies_;
  std::string* sink_ = nullptr;  // where sent bytes go: replies_ or an Encode target
  std::string emitted_;          // what the parser gave for the byte just fed
  std::uint8_t previous_ = 0;    // the raw byte fed before it
  bool after_cr_ = false;
  bool lost_ = false;  // the parser inflates or gave up: replaced after this byte
};

}  // namespace natter
