#pragma once
// zrvscale as the plug-in's host: loads the module, lets it register with our host runtime, and
// calls its method on pictures made from RGB pixels. All calls must come from one thread.
#include <cstdint>
#include <string>
#include <vector>

#include "abi/host_interface.h"

namespace zrvscale {

struct LoadedPlugin {
    std::string path;  // as it was loaded
    void* handle = nullptr;
    ScalingMethodFunction scale = nullptr;
};

// Where the module is looked for when --plugin is not given, in order.
std::vector<std::string> defaultPluginPaths();

// Loads the module at path (or the first default that exists when path is empty), calls
// REALPluginMain with our resolver and takes the method from the Picture class extension after
// checking its declaration.
bool loadPlugin(const std::string& path, LoadedPlugin& plugin, std::string& error);

// Calls the method on a picture; the result is a new picture of the target size, which the caller
// releases. On nil the error says why when that can be told.
bool scalePicture(const LoadedPlugin& plugin, HostObject source, int mode, std::int32_t targetWidth,
                  std::int32_t targetHeight, HostObject& result, std::string& error);

// Scales a width x height RGB image (3 bytes per pixel, packed) through the method, as scalePicture.
bool scaleThroughPlugin(const LoadedPlugin& plugin, const std::vector<std::uint8_t>& rgb, std::int32_t width,
                        std::int32_t height, int mode, std::int32_t targetWidth, std::int32_t targetHeight,
                        std::vector<std::uint8_t>& result, std::string& error);

}  // namespace zrvscale
