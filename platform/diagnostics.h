// One-line notes for the board's operator on standard error ("natter: ..."), each
// in one write so that the notes of several doors never mix. Standard error may be
// the caller's own line (a board that hands over standard input/output and error
// alike); the door then turns the notes off so that none reaches the caller.
#pragma once

#include <string>

namespace natter {

void Diagnose(const std::string& line);
void SetDiagnosticsOff(bool off);

}  // namespace natter
