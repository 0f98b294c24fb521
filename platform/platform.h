// The operations Velmira needs from the operating system and its application framework.
//
// The core (app/, engine/, hardware/) reaches the system only through these functions. Each
// platform implements them in its own files (*_posix.cpp, *_win.cpp); the tests link a
// recording fake instead. No operating-system header belongs here.
#pragma once

#include "talv/hardware_request.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Start-up: takes the application title from the executable's file name and sets the
// process error mode where the platform has one. `programPath` is argv[0]. Returns false, with
// the reason in `error`, when the process cannot run safely (a standard descriptor that is
// closed and cannot be held); nothing else may be done then.
bool InitializeFramework(const char *programPath, std::string *error);

/// The executable's file name without folder and extension ("velmira", "Velmira").
std::string_view ApplicationTitle();

// Text in the process's character set.

/// Lower-cases `text` in place by the platform's case rules; the length never changes.
void LowerCase(char *text, std::size_t length);
/// True when `byte` starts a two-byte character, whose second byte is never a character
/// of its own.
bool IsLeadByte(char byte);
/// True when the process's text is UTF-8; false where it is a code page of single and double
/// bytes, whose bytes from 0x80 on are characters of their own (the euro sign, say).
bool TextIsUtf8();

// Output.

/// Writes `text` to standard output as it stands.
void WriteStandardOutput(std::string_view text);
/// Hands buffered standard output to the system. Returns false, with the reason in `error`
/// (unless it is null), when it could not be written.
bool FlushStandardOutput(std::string *error);
/// Writes one line to standard error, after the application title; `line` carries no line
/// break. Control characters in either are written as escapes (shared::VisibleText).
void WriteErrorLine(std::string_view line);
/// Passes one text to the system's debugger output, unchanged, where anybody who is looking
/// sees it; costs next to nothing otherwise.
void DebugOutput(const char *text);
/// Tells the user that something failed, the way the platform shows a modal error: a message
/// box, or standard error where there are no windows. `detail` is the system's reason.
void ShowErrorBox(const char *text, std::string_view detail);

// Interruptions.

/// From now on, holds the requests to end the process that a user or the system sends (every
/// signal that ends a process by default and does not come from a fault of its own; Ctrl+C,
/// Ctrl+Break, and the console's close, logoff and shutdown for as long as the system waits)
/// instead of ending it at once. A second one while one is held ends the process at once,
/// saying so on standard error.
void HoldInterruptions();
/// Lets the held requests through again. When one came meanwhile, writes `output` to standard
/// output and `errorLines` (each as WriteErrorLine would) to standard error as far as they take
/// it without waiting, and ends the process as that request would have; otherwise returns.
/// Returns at once unless HoldInterruptions was called.
void ReleaseInterruptions(std::string_view output, const std::vector<std::string> &errorLines);

// Dynamic libraries.

using ModuleHandle = void *;

/// A module with this name (the platform's library extension added) that is already loaded
/// into the process, or null. No reference is taken on it.
ModuleHandle FindLoadedModule(const char *name);
/// Loads `fileName` from the places the platform trusts (never the current directory as such)
/// and returns a handle holding one reference, or null with the reason in `error`.
ModuleHandle LoadModule(const char *fileName, std::string *error);
/// The address of the export `name`, or null with the reason in `error`.
void *FindExport(ModuleHandle module, const char *name, std::string *error);
/// Gives back the reference that LoadModule took.
void ReleaseModule(ModuleHandle module);
/// Calls a library's entry point with `request` and returns its result. Where a 32-bit entry
/// point could remove its argument itself (a library built with the wrong calling convention),
/// the stack is put back as it was before the call.
int CallEntryPoint(TALVEvaluateFunction entry, const HardwareRequest &request);

// The companion program.

/// True when the companion registered under `className` is running.
bool CompanionWindowExists(const char *className);

/// A named, automatic-reset event, kept open until the process ends.
struct NamedEvent;
/// Opens the event `name`, or creates it not signalled. Returns null with the reason in
/// `error` when it can be neither created nor opened.
NamedEvent *OpenOrCreateEvent(const char *name, std::string *error);
/// Sets the event to signalled. A failure is not reported.
void SetNamedEvent(NamedEvent *event);

} // namespace platform
