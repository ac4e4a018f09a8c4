#pragma once
// The host's services, looked up by name through the resolver the host gave REALPluginMain. Each
// slot is filled on first use; a null answer is asked for again next time, the first non-null
// answer stays for the plug-in's life. Every host call of the plug-in goes through here.
#include <cstdint>

#include "abi/host_interface.h"

namespace zrv {

struct HostEntryTable {
    PluginRegisterClassExtensionFunction PluginRegisterClassExtension;
    REALLockObjectFunction REALLockObject;
    REALUnlockObjectFunction REALUnlockObject;
    lockPictureDescriptionFunction lockPictureDescription;
    unlockPictureDescriptionFunction unlockPictureDescription;
    REALGetPropValueIntFunction REALGetPropValueInt;
    REALLoadObjectMethodFunction REALLoadObjectMethod;
    pluginPictureGraphicsGetterFunction pluginPictureGraphicsGetter;
    newPictureFunction newPicture;
    REALBuildPictureFromGWorldFunction REALBuildPictureFromGWorld;
};

// Set by REALPluginMain before anything else; null until then, and every lookup then answers null.
extern HostResolver hostResolver;
extern HostEntryTable hostEntryTable;

// Test seam: forgets every resolved slot, as at load.
void resetHostEntryTable();

// One function per entry point. When the host has no address for it, nothing is called and the
// result is null, 0 or false.
namespace hostcall {

void PluginRegisterClassExtension(const ClassExtensionRecord* record);
void REALLockObject(HostObject object);
void REALUnlockObject(HostObject object);
void lockPictureDescription(HostObject picture, PictureDescription* description);
void unlockPictureDescription(HostObject picture);
bool REALGetPropValueInt(HostObject object, const char* name, std::int32_t* value);
void* REALLoadObjectMethod(HostObject object, const char* declaration);
HostObject pluginPictureGraphicsGetter(HostObject picture);
HostObject newPicture(std::int32_t width, std::int32_t height, std::int32_t depth);
HostObject REALBuildPictureFromGWorld(GWorldPtr gworld, bool takeOwnership);

// Whether the host answers for REALLockObject, REALUnlockObject and unlockPictureDescription,
// resolving their slots as a call would (nothing is called). Without all three, a reference or a
// lock the method takes could not be given back, or one would be given back that was never taken.
bool offersBalancedHolding();

}  // namespace hostcall

}  // namespace zrv
