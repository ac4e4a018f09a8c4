#pragma once
// What the host sees at load: the exported entry point and the class extension it registers.
#include "abi/host_interface.h"

#if defined(__GNUC__)
#define ZRV_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define ZRV_PLUGIN_EXPORT
#endif

extern "C" ZRV_PLUGIN_EXPORT void REALPluginMain(HostResolver resolver);

namespace zrv {

// The interface version announced to the host and written into the class extension.
inline constexpr std::int32_t pluginInterfaceVersion = 9;

// The static record handed to the host; it keeps its address for the plug-in's life.
extern const ClassExtensionRecord pictureExtension;

// Hands pictureExtension to the host, when it offers PluginRegisterClassExtension.
void registerPictureExtension();

}  // namespace zrv
