// Tessara's entry: the real window system, the main window and its load
// handler, which runs for the whole life of the program.
#include "app/main_window.h"
#include "icon/icon_image.h"
#include "platform/sdl/sdl_platform.h"

int main() {
  tessara::SdlPlatform platform(tessara::IconPicture());
  platform.FailWhenOutOfMemory();
  tessara::MainWindow window(platform);
  window.Form_Load();
}
