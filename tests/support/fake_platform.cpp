/*
 * Implements the platform layer against one FakePlatform record: output, loading, window and event
 * calls write into its fields or count there, and their answers come from the flags a test set.
 * Module handles are the addresses of two file-local ints, so a library found already loaded can
 * be told from one loaded here.
 */
#include "tests/support/fake_platform.h"

namespace {

FakePlatform g_fake;
int g_loadedModule; // its address serves as the handle of the library
// The handle for a library that FindLoadedModule reports as already loaded; ReleaseModule does not
// count its release.
int g_adoptedModule;

} // namespace

FakePlatform &FakePlatform::Get() { return g_fake; }
void FakePlatform::Reset() { g_fake = FakePlatform(); }

namespace platform {

struct NamedEvent {};

bool InitializeFramework(const char *, std::string *) { return true; }
std::string_view ApplicationTitle() { return "velmira"; }

void LowerCase(char *text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z')
      text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

// A made-up double-byte code page for the tests: 0x81 starts a two-byte character.
bool IsLeadByte(char byte) { return static_cast<unsigned char>(byte) == 0x81; }

bool TextIsUtf8() { return true; }

void WriteStandardOutput(std::string_view text) { g_fake.standardOutput += text; }

bool FlushStandardOutput(std::string *error) {
  // The output is recorded as it stands at every flush, even when the flush then fails, so a test
  // sees what a failed flush held.
  g_fake.flushedOutput.push_back(g_fake.standardOutput);
  if (!g_fake.outputFails)
    return true;
  if (error != nullptr)
    *error = "No space left on device";
  return false;
}

void WriteErrorLine(std::string_view line) { g_fake.errorLines.emplace_back(line); }
// Hold and release each snapshot standard output, so a test can tell what was written before the
// hold, what by the release, and what was handed over to be written at release.
void HoldInterruptions() { g_fake.standardOutputAtHold.push_back(g_fake.standardOutput); }
void ReleaseInterruptions(std::string_view output, const std::vector<std::string> &errorLines) {
  g_fake.standardOutputAtRelease.push_back(g_fake.standardOutput);
  g_fake.eventsSignalledAtRelease = g_fake.eventsSignalled;
  g_fake.releasedOutput = output;
  g_fake.releasedErrorLines = errorLines;
}
void DebugOutput(const char *text) { g_fake.debugOutput.emplace_back(text); }
void ShowErrorBox(const char *text, std::string_view detail) {
  g_fake.errorBoxes.push_back(std::string(text) + "|" + std::string(detail));
}

ModuleHandle FindLoadedModule(const char *) {
  return g_fake.moduleAlreadyLoaded ? &g_adoptedModule : nullptr;
}

ModuleHandle LoadModule(const char *fileName, std::string *error) {
  if (!g_fake.libraryLoads) {
    *error = std::string(fileName) + ": cannot open shared object file";
    return nullptr;
  }
  ++g_fake.loads;
  return &g_loadedModule;
}

void *FindExport(ModuleHandle, const char *name, std::string *error) {
  // Only TALVResultConvention gets its own answer; every other name, TALVEvaluate included, gets
  // entryPoint.
  void *address = std::string_view(name) == "TALVResultConvention" ? g_fake.conventionExport
                                                                   : g_fake.entryPoint;
  if (address == nullptr)
    *error = std::string("undefined symbol: ") + name;
  return address;
}

// Only the handle LoadModule hands out is counted, so releasing an adopted module leaves releases
// unchanged.
void ReleaseModule(ModuleHandle module) {
  if (module == &g_loadedModule)
    ++g_fake.releases;
}

int CallEntryPoint(TALVEvaluateFunction entry, const HardwareRequest &request) {
  return entry(request);
}

bool CompanionWindowExists(const char *className) {
  ++g_fake.windowLookups;
  g_fake.windowClassAsked = className;
  return g_fake.companionRunning;
}

NamedEvent *OpenOrCreateEvent(const char *name, std::string *error) {
  g_fake.eventNameAsked = name;
  if (g_fake.eventFails) {
    *error = "the name is held by an object of another kind";
    return nullptr;
  }
  ++g_fake.eventsOpened;
  // One event object serves every open, so each call returns the same pointer; eventsOpened counts
  // the calls.
  static NamedEvent event;
  return &event;
}

void SetNamedEvent(NamedEvent *) {
  ++g_fake.eventsSignalled;
  // The snapshot lets a test check what had been written to standard output when the event was
  // set.
  g_fake.standardOutputAtSignal = g_fake.standardOutput;
}

} // namespace platform
