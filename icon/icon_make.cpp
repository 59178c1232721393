#include "icon/icon_make.h"

#include "icon/icon_image.h"

namespace tessara {

std::string AppDirFrom(const std::string& directory) {
  if (!directory.empty() && directory.back() == kDirectorySeparator) return directory;
  return directory + kDirectorySeparator;
}

void IconMake(Platform& platform, IconState& icon) {
  icon.AppDir = AppDirFrom(platform.ProgramDirectory());
  icon.IconPath = icon.AppDir + kIconFileName;
  icon.IconData = IconFileImage();
  // A longer existing file keeps its tail: readers still find the one image
  // the header points to.
  platform.WriteFileInPlace(icon.IconPath, icon.IconData);
  icon.IconData.clear();
  icon.IconData.shrink_to_fit();
}

}  // namespace tessara
