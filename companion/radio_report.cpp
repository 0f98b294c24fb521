#include "companion/radio_report.h"

#include "engine/cmd_engine.h"
#include "hardware/hardware_library.h"

namespace companion {

std::string ReadRadioReport() {
  bool loaded = false;
  std::string reason;
  const platform::ModuleHandle module = BindHardwareLibrary(&loaded, &reason);
  if (module == nullptr) {
    platform::ShowErrorBox(kHardwareLoadError, reason);
    return std::string(kHardwareLoadError) + "\n" + reason + "\n";
  }
  SystemController controller;
  const bool answered = controller.RefreshStatus();
  if (loaded)
    platform::ReleaseModule(module);
  // A library that refuses has said why on standard error.
  return answered ? StatusReportText(controller, false)
                  : std::string(kHardwareLibraryFile) + " refused to read the radio status.\n";
}

} // namespace companion
