// A stand-in for the Vulkan loader, built as a tiny shared library of its
// own and carried inside the program (see wayland_window_without_gl.h).
// SDL 2.26's Wayland driver makes every window with OpenGL (EGL, and with
// it Mesa and, without a GPU, LLVM: some 50 MB resident) unless the window
// is made for Vulkan; for that it only loads a loader and asks it for the
// two surface extensions. The window's pixels are the program's own
// buffers, so no Vulkan call is ever made: this answers SDL's two
// questions and nothing else. It needs no library but the C library.
#include <cstdint>

namespace {

// Vulkan's results and its extension record, as its headers give them.
constexpr std::int32_t kSuccess = 0;
constexpr std::int32_t kIncomplete = 5;
constexpr std::int32_t kLayerNotPresent = -6;
constexpr int kMaxExtensionName = 256;

struct ExtensionProperties {
  char extensionName[kMaxExtensionName];
  std::uint32_t specVersion;
};

struct Extension {
  const char* name;
  std::uint32_t version;
};
constexpr Extension kExtensions[] = {{"VK_KHR_surface", 25}, {"VK_KHR_wayland_surface", 6}};
constexpr std::uint32_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);

bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

void CopyName(const char* from, char* to) {
  int i = 0;
  for (; i < kMaxExtensionName - 1 && from[i] != '\0'; ++i) to[i] = from[i];
  for (; i < kMaxExtensionName; ++i) to[i] = '\0';
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t vkEnumerateInstanceExtensionProperties(
    const char* layer, std::uint32_t* count, ExtensionProperties* properties) {
  // There are no layers.
  if (layer != nullptr) return kLayerNotPresent;
  if (properties == nullptr) {
    *count = kExtensionCount;
    return kSuccess;
  }
  const std::uint32_t given = *count < kExtensionCount ? *count : kExtensionCount;
  for (std::uint32_t i = 0; i < given; ++i) {
    CopyName(kExtensions[i].name, properties[i].extensionName);
    properties[i].specVersion = kExtensions[i].version;
  }
  *count = given;
  return given < kExtensionCount ? kIncomplete : kSuccess;
}

using VulkanFunction = void (*)();

__attribute__((visibility("default"))) VulkanFunction vkGetInstanceProcAddr(void*,
                                                                            const char* name) {
  if (name != nullptr && SameName(name, "vkEnumerateInstanceExtensionProperties")) {
    return reinterpret_cast<VulkanFunction>(&vkEnumerateInstanceExtensionProperties);
  }
  return nullptr;
}

}  // extern "C"
