// Run-time errors: a failed file operation ends the program with a one-line report
// "Runtime error N: text" and exit code N. The error travels as an exception to the
// program's main, which releases what was registered (port, log, terminal) in
// reverse order, prints the report and exits. Signals release the same things.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace natter {

namespace run_error {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kAccessDenied = 5;
constexpr int kDiskRead = 100;
constexpr int kDiskWrite = 101;
constexpr int kInvalidNumber = 106;
}  // namespace run_error

struct RunError {
  int code;
  std::string detail;  // what failed, for the report; may be empty
};

[[noreturn]] void RaiseRunError(int code, std::string detail = {});
// The run-time error for an errno of a failed open: ENOENT 2, or 3 when linux_path
// is given and a directory of it is missing; ENOTDIR 3; EACCES, EPERM, EROFS and
// EISDIR 5; anything else fallback.
int RunErrorForErrno(int err, int fallback, std::string_view linux_path = {});
std::string RunErrorText(int code);    // "File not found", ...
std::string RunErrorReport(int code);  // "Runtime error 2: File not found"
// The report with what failed: "Runtime error 2: File not found (NATTER.ANS)".
std::string RunErrorMessage(const RunError& error);

// Something to release before the program ends: registered in order (port, log,
// terminal), run in reverse. Handlers must be safe to run from a signal handler
// (plain system calls, no allocation). The id removes the handler again.
int AddReleaseHandler(std::function<void()> handler);
void RemoveReleaseHandler(int id);
void RunReleaseHandlers();

// A program ended by a signal exits with this plus the signal's number, as a
// shell reports it.
constexpr int kSignalExitBase = 128;

// SIGHUP, SIGTERM, SIGINT and SIGQUIT run the release handlers and end the
// process with 128 + the signal number. SIGPIPE is ignored.
void InstallSignalHandlers();

// Runs body; a RunError is reported on stderr after the release handlers have run
// (so the terminal is back) and its code returned. Otherwise body's result.
int RunProgram(const std::function<int()>& body);

}  // namespace natter
