// The kernel's hold on the factory module: the module folder, the one
// IFabrion of the process and the getters over it.
//
// StartFabrion loads "Fabrion.dll" from the module folder, gives it its
// Initialize and keeps a CFabrion; it also connects the net tasks' transport
// seam (SetNetLinks) to that front. StopFabrion undoes both and gives the
// factory module its Terminate back. The getters copy the pointer under a
// short lock, so they may run on any thread at any time; before StartFabrion
// and after StopFabrion they hand out null.
#pragma once

#include <string>

#include "shared/endpoint.h"
#include "shared/icomm.h"
#include "shared/icommunicationcenter.h"
#include "shared/iconnecter.h"
#include "shared/ifabrion.h"
#include "shared/itessory.h"
#include "shared/qkptr.h"

// The folder the kernel module lies in, with a trailing separator. It is the
// folder of the binary this code is linked into until it is set.
std::wstring KernelModuleFolder();
void SetKernelModuleFolder(const std::wstring& folder);

// E_UNEXPECTED while a front is held; else the loader's failure, or the
// factory module's CreateInstance failure (its Initialize is then given back
// at once). S_OK once the front is held and the seam connected.
HRESULT StartFabrion();
// Keeps a front made elsewhere (by a host or a test that binds the factory
// module itself) and connects the seam to it, as StartFabrion does with the
// front it makes. E_INVALIDARG for null, E_UNEXPECTED while a front is held.
HRESULT KeepFabrion(IFabrion* front);
// Disconnects the seam and releases the front; when StartFabrion made it,
// the factory module then gets its Terminate. S_FALSE, and nothing else,
// when no front is held: a Terminate is given back only for the Initialize
// this side took.
HRESULT StopFabrion();

// With a reference added; null when no front is held.
CQKPtr<IFabrion> GetFabrion();
CQKPtr<ITessory> GetTessory();
CQKPtr<IConnecter> GetConnecter();

// A request-tracking connection through the held front: `center`, the
// connection type and target, no event sink, no context, versions 1 and 1.
// E_UNEXPECTED without a front or without a center.
HRESULT KernelCreateComm(ICommunicationCenter* center, int32_t connectionType, const IpEndPoint& target,
                         IComm** out);
