// The sysop's real terminal: draws the emulated console on it with the sequences
// its terminfo entry names (in the alternate screen, code page 437 as Unicode
// glyphs, PC colours mapped to the terminal's) and turns its keys into PC keyboard
// codes. Drawing happens only when a program is about to wait (Render, and before
// a blocking ReadKey), so a typed character costs a few bytes, not a screen. Every
// exit gives the terminal back.
#pragma once

#include <memory>
#include <string>

#include "platform/keyboard.h"
#include "platform/pc_console.h"

namespace natter {

// As a keyboard: KeyPressed never waits; ReadKey hands over a key already typed at
// once, else draws the model and waits in poll(); PollFd is the terminal's input
// for a program's own poll(), and PollTimeoutMs is short while a lone ESC waits to
// be told from a sequence.
class Terminal : public Keyboard {
 public:
  // Opens the local console: the terminal device named by NATTER_CONSOLE, else
  // the terminal on standard input/output. Null when there is none (headless);
  // a NATTER_CONSOLE that is no terminal is reported on standard error. The
  // console shown is the one given; it must outlive the terminal. Only one
  // terminal is open at a time.
  static std::unique_ptr<Terminal> Open(const PcConsole& console);
  // Rows of the real terminal, for choosing the console's start mode.
  virtual int TerminalRows() const = 0;

  // Draws what changed in the model since the last drawing, and sounds the bells
  // rung since. Programs call it just before they wait; it costs nothing when
  // the model did not change. A resize of the terminal is taken here.
  virtual void Render() = 0;
  // Gives the terminal back for a command interpreter, and takes it again
  // afterwards, drawing the whole model anew.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // Gives the terminal back for good (also done by the destructor, and by the
  // release handlers that run on a signal or a run-time error). Closing twice is
  // harmless.
  virtual void Close() = 0;
};

}  // namespace natter
