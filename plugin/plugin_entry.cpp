#include "plugin/plugin_entry.h"

#include "hostcall/host_entry_table.h"
#include "plugin/scaling_method.h"

namespace zrv {

namespace {

constexpr char pictureClassName[] = "Picture";

// Static, initialised data: the host keeps pointers into these records.
const MethodRecord pictureMethods[] = {
    {reinterpret_cast<void*>(&scalePictureMethod), nullptr, scalingMethodDeclaration, {0, 0}},
};

}  // namespace

const ClassExtensionRecord pictureExtension = {
    pluginInterfaceVersion, pictureClassName, {}, pictureMethods, sizeof pictureMethods / sizeof pictureMethods[0], {},
};

void registerPictureExtension() { hostcall::PluginRegisterClassExtension(&pictureExtension); }

}  // namespace zrv

extern "C" void REALPluginMain(HostResolver resolver) {
    zrv::hostResolver = resolver;
    // Asked for directly, once: the version is announced at load and never again.
    if (resolver != nullptr) {
        if (void* address = resolver("RegisterPluginVersion")) {
            reinterpret_cast<RegisterPluginVersionFunction>(address)(zrv::pluginInterfaceVersion);
        }
    }
    zrv::registerPictureExtension();
}
