#include "platform/backend_choice.h"

namespace tessara {

BackendChoice ChooseBackend(const DisplaysFound& found) {
  // A Wayland session shows the program through its compositor at every
  // scale; its X server serves X clients only where no compositor answers.
  if (!found.waylandDisplay.empty() && found.waylandAnswered) return {Backend::kWayland, {}};
  if (!found.xDisplay.empty() && found.xAnswered) return {Backend::kX11, {}};
  const auto named = [](const char* variable, const std::string& value) {
    return std::string(variable) + (value.empty() ? " is not set" : " is " + value);
  };
  std::string reason =
      "no window system answers (" + named("WAYLAND_DISPLAY", found.waylandDisplay);
  if (!found.waylandDisplay.empty() && !found.waylandReason.empty()) {
    reason += ": " + found.waylandReason;
  }
  reason += ", " + named("DISPLAY", found.xDisplay);
  if (!found.xDisplay.empty()) reason += ": no X server answers there";
  reason += ")";
  constexpr long kFewOpenFiles = 64;
  if (found.openFilesLimit >= 0 && found.openFilesLimit < kFewOpenFiles) {
    reason += "; at most " + std::to_string(found.openFilesLimit) +
              " files may be open at once (ulimit -n), which may be too few";
  }
  return {Backend::kNone, reason};
}

}  // namespace tessara
