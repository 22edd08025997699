// The two transport services that net tasks and entity cores take from the
// kernel module: the connecter that makes request messages, and the maker of
// request-tracking connections (the factory module's CreateComm). The kernel
// module installs them once it holds the factory module and clears them when
// it lets it go; until then both fail with E_UNEXPECTED.
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/icomm.h"
#include "shared/icommunicationcenter.h"
#include "shared/iconnecter.h"

// Makes a request-tracking connection to `target` of `connectionType` in
// `center` (no events, no context, versions 1 and 1).
using NetCreateCommFn = HRESULT (*)(ICommunicationCenter* center, int32_t connectionType, const IpEndPoint& target,
                                    IComm** out);

// Keeps the connecter (reference added; null clears) and the maker (null
// clears). Safe from any thread.
void SetNetLinks(IConnecter* connecter, NetCreateCommFn createComm);

// A fresh message from the installed connecter.
HRESULT NetCreateMessage(IMessage** out);
// A connection from the installed maker.
HRESULT NetCreateComm(ICommunicationCenter* center, int32_t connectionType, const IpEndPoint& target, IComm** out);
