// The factory module's process-wide objects: the utility factory, the
// connecter and the thread body, made by the first Initialize and torn down
// by the last Terminate.
//
// Start-up loads "Tessory.dll" and "Wirespan.dll" from the module's folder,
// makes the three objects, starts the connecter with one I/O worker and
// attaches the thread body as worker 0's tick sink with 200 ms. Shut-down
// clears and detaches the thread body, stops the connecter and gives each
// side module back the Initialize it received, transport first.
//
// The objects are read by CFabrion without taking part in start-up or
// shut-down: each read copies them under a short lock.
#pragma once

#include <string>

#include "fabrion/threadbody.h"
#include "shared/iconnecter.h"
#include "shared/itessory.h"
#include "shared/qkptr.h"

// What one start-up made, and which side modules took an Initialize from it.
struct FabrionObjects {
  CQKPtr<ITessory> tessory;
  CQKPtr<IConnecter> connecter;
  CQKPtr<CThreadBody> threadBody;
  bool tessoryInitialized = false;
  bool wirespanInitialized = false;
};

constexpr uint32_t kFabrionTickPeriodMs = 200;
constexpr int32_t kFabrionWorkerCount = 1;

// Runs the start-up with the side modules in `folder` (ending in a
// separator). On failure everything made so far is torn down again and
// `made` is left empty.
HRESULT FabrionStartUp(const std::wstring& folder, FabrionObjects& made);
// Tears `objects` down in order and leaves it empty.
void FabrionShutDown(FabrionObjects& objects);

// The module's objects: set once a start-up succeeded, cleared by the
// shut-down. Publish takes the objects over; Withdraw hands them back for
// the shut-down.
void FabrionPublish(FabrionObjects&& objects);
FabrionObjects FabrionWithdraw();
bool FabrionIsRunning();

CQKPtr<ITessory> FabrionTessory();
CQKPtr<IConnecter> FabrionConnecter();
CQKPtr<CThreadBody> FabrionThreadBody();
