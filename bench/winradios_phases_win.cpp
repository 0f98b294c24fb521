// winradios_phases.exe [ROUNDS]: times each step of the Windows radios library in one process,
// against whatever Windows.Devices.Radios.Radio the system activates: opening (loading combase,
// entering the apartment, activating the class), listing the radios, asking for access, one
// switch of the first radio (with its read-back), one more read of its state (what the read-back
// costs when the radio shows the switch at once) and one switch back. Prints the first round (cold:
// combase and the class's DLL loaded then) and the median of the others, in milliseconds.
#include "talv/winradios/windows_radios.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Now() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  const char *names[] = {
      "open (combase, apartment, activation)", "list (GetRadiosAsync, Kind, State)",
      "access (RequestAccessAsync)",           "switch one radio (SetStateAsync)",
      "read its state (Radio.State)",          "close (release, RoUninitialize)"};
  std::vector<std::vector<double>> times(6);
  for (int round = 0; round < rounds; ++round) {
    std::string error;
    std::vector<winradios::RadioReading> radios;
    double step[7];
    step[0] = Now();
    {
      winradios::RadioSession session;
      bool ok = session.Open(&error);
      step[1] = Now();
      ok = ok && session.ListRadios(&radios, &error) && !radios.empty();
      step[2] = Now();
      ok = ok && session.RequestAccess(&error);
      step[3] = Now();
      const std::int32_t state = radios.empty() ? 0 : radios[0].state;
      const std::int32_t other =
          state == winradios::RadioState_On ? winradios::RadioState_Off : winradios::RadioState_On;
      ok = ok && session.SetState(0, other, &error);
      step[4] = Now();
      std::int32_t now = 0;
      ok = ok && session.ReadState(0, &now);
      step[5] = Now();
      ok = ok && session.SetState(0, state, &error);
      if (!ok) {
        std::fprintf(stderr, "winradios_phases: %s\n", error.empty() ? "no radio" : error.c_str());
        return 1;
      }
      step[6] = Now();
    }
    const double closed = Now();
    for (int i = 0; i < 5; ++i)
      times[i].push_back(step[i + 1] - step[i]);
    times[5].push_back(closed - step[6]);
  }
  std::printf("%-40s %10s %10s\n", "step", "first", "median");
  for (int i = 0; i < 6; ++i) {
    const std::vector<double> rest(times[i].begin() + 1, times[i].end());
    std::printf("%-40s %10.3f %10.3f\n", names[i], times[i][0], Median(rest));
  }
  return 0;
}
