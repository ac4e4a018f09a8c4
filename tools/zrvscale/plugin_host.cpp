/*
 * Loads the scaling plug-in, plays the host it registers with, and runs pictures through its
 * method. loadPlugin must succeed first: it opens the module, calls its entry function, finds the
 * Picture method among the registrations and stores the function in a LoadedPlugin.
 * scaleThroughPlugin then wraps packed RGB pixels in a host picture, has scalePicture call that
 * function, and copies the answer back out. Failures are returned as false with a message in
 * error.
 */
#include "plugin_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/host/host_runtime.h"
#include "size_request.h"

#ifndef ZRV_INSTALLED_PLUGIN
// Used when the build does not define a path of its own. defaultPluginPaths tries it last and
// skips it when it is empty.
#define ZRV_INSTALLED_PLUGIN ""
#endif

namespace zrvscale {
namespace {

std::string executableDirectory() {
    char buffer[4096];
    // readlink does not end the text with a zero, so one byte of the buffer is kept free for it. A
    // failure gives an empty directory, and the paths beside the tool are then left out.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    buffer[length] = 0;
    std::string path(buffer);
    return path.substr(0, path.find_last_of('/'));
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

const MethodRecord* findScalingMethod(std::string& error) {
    // The first record that extends Picture decides: if it is unsuitable, the search stops with
    // the reason and does not go on to later records.
    for (const ClassExtensionRecord* record : zrv::host::registrations().classExtensions) {
        if (!record || !record->className || std::strcmp(record->className, "Picture") != 0) continue;
        if (record->methodCount < 1 || !record->methods) {
            error = "its Picture extension has no method";
            return nullptr;
        }
        const MethodRecord& method = record->methods[0];
        // The function is later cast to a fixed type, and this exact text comparison is the only
        // check here that its signature fits.
        if (!method.declaration || std::strcmp(method.declaration, scalingMethodDeclaration) != 0) {
            error = std::string("its method is declared as '") + (method.declaration ? method.declaration : "") +
                    "', not '" + scalingMethodDeclaration + "'";
            return nullptr;
        }
        if (!method.function) {
            error = "its method record has no function";
            return nullptr;
        }
        return &method;
    }
    error = "it registered no extension of the Picture class";
    return nullptr;
}

}  // namespace

std::vector<std::string> defaultPluginPaths() {
    std::vector<std::string> paths;
    const std::string directory = executableDirectory();
    if (!directory.empty()) {
        paths.push_back(directory + "/ScalingZRV.so");
        paths.push_back(directory + "/../lib/scalingzrv/ScalingZRV.so");
    }
    if (std::strlen(ZRV_INSTALLED_PLUGIN) > 0) paths.push_back(ZRV_INSTALLED_PLUGIN);
    return paths;
}

bool loadPlugin(const std::string& path, LoadedPlugin& plugin, std::string& error) {
    std::string chosen = path;
    if (chosen.empty()) {
        // The first readable candidate wins. A path given by the user skips this test, and dlopen
        // reports what is wrong with it.
        for (const std::string& candidate : defaultPluginPaths()) {
            if (fileExists(candidate)) {
                chosen = candidate;
                break;
            }
        }
        if (chosen.empty()) {
            error =
                "the plug-in ScalingZRV.so was found neither beside zrvscale nor in its install location "
                "(use --plugin PATH)";
            return false;
        }
    }
    // dlopen searches the library path for a bare name; a path is always taken as a path.
    if (chosen.find('/') == std::string::npos) chosen = "./" + chosen;
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in the
    // middle of a job. RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
    void* handle = ::dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        error = "cannot load the plug-in " + chosen + ": " + (reason ? reason : "unknown error");
        return false;
    }
    auto entry = reinterpret_cast<REALPluginMainFunction>(::dlsym(handle, "REALPluginMain"));
    if (!entry) {
        error = "the plug-in " + chosen + " has no REALPluginMain";
        ::dlclose(handle);
        return false;
    }
    // This call is what lets the module register its classes, so it must come before
    // findScalingMethod. Until it runs, the module can still be closed again, as the branch above
    // does.
    entry(zrv::host::resolveEntryPoint);
    std::string why;
    const MethodRecord* method = findScalingMethod(why);
    if (!method) {
        error = "the plug-in " + chosen + " is not usable: " + why;
        // Records it handed over stay registered, so the module stays loaded.
        return false;
    }
    // The record is filled only at this point, so a failed load leaves the caller's plugin
    // unchanged.
    plugin.path = chosen;
    plugin.handle = handle;
    plugin.scale = reinterpret_cast<ScalingMethodFunction>(method->function);
    return true;
}

// rgb must hold width * height * 3 bytes without padding between rows; the length is not checked
// here.
bool scaleThroughPlugin(const LoadedPlugin& plugin, const std::vector<std::uint8_t>& rgb, std::int32_t width,
                        std::int32_t height, int mode, std::int32_t targetWidth, std::int32_t targetHeight,
                        std::vector<std::uint8_t>& result, std::string& error) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    HostObject source = zrv::host::createPicture(zrv::host::PictureKind::world32, width, height);
    if (!source) {
        error = "not enough memory for a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
        return false;
    }
    if (!zrv::host::writePictureRGB(source, rgb.data(), rowBytes)) {
        zrv::host::releaseObject(source);
        error = "could not fill the source picture";
        return false;
    }
    HostObject scaled = nullptr;
    const bool scaledOk = scalePicture(plugin, source, mode, targetWidth, targetHeight, scaled, error);
    // The source is released whether or not scaling worked, and before the result buffer is
    // allocated, so it is not held while the pixels are copied out.
    zrv::host::releaseObject(source);
    if (!scaledOk) return false;
    bool ok = false;
    // Allocating the result may throw. Catching that here lets control reach the release of the
    // scaled picture below; for a 100x50 target the buffer is 15000 bytes in rows of 300.
    try {
        result.resize(static_cast<std::size_t>(targetWidth) * targetHeight * 3);
        ok = zrv::host::readPictureRGB(scaled, result.data(), static_cast<std::size_t>(targetWidth) * 3);
        if (!ok) error = "could not read the scaled picture";
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the scaled pixels";
    }
    zrv::host::releaseObject(scaled);
    return ok;
}

// On success the caller owns result and must release it. On failure result is left alone, and
// source stays the caller's in both cases.
bool scalePicture(const LoadedPlugin& plugin, HostObject source, int mode, std::int32_t targetWidth,
                  std::int32_t targetHeight, HostObject& result, std::string& error) {
    HostObject scaled = plugin.scale(source, mode, targetWidth, targetHeight);
    // The plug-in gives no reason with a nil, so the message is worked out from the requested
    // size, and lack of memory is offered only when the size is within limits.
    if (!scaled) {
        if (targetWidth <= 0 || targetHeight <= 0) {
            error = "the plug-in refused the size " + std::to_string(targetWidth) + "x" + std::to_string(targetHeight) +
                    " (zero or negative)";
        } else if (targetWidth > largestSide || targetHeight > largestSide) {
            error = "the plug-in refused the size " + std::to_string(targetWidth) + "x" + std::to_string(targetHeight) +
                    " (more than " + std::to_string(largestSide) + " pixels on a side)";
        } else {
            error = "the plug-in returned nil (not enough memory for " + std::to_string(targetWidth) + "x" +
                    std::to_string(targetHeight) + "?)";
        }
        return false;
    }
    // scaleThroughPlugin sizes its buffer from the requested target, so a picture of other
    // dimensions must not get through.
    if (zrv::host::pictureWidth(scaled) != targetWidth || zrv::host::pictureHeight(scaled) != targetHeight) {
        error = "the plug-in returned a picture of the wrong size";
        zrv::host::releaseObject(scaled);
        return false;
    }
    result = scaled;
    return true;
}

}  // namespace zrvscale
