#include "wirespan/buffermanager.h"

#include "wirespan/poolbuffer.h"

CManagedPart* CBufferManager::MakeObject() { return new CPoolBuffer(m_blockSize); }
