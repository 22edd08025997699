// Test support: the generated media of tools/mediagen under the tests'
// names (temporary folders, bounded child processes, generated ASF files).
#pragma once

#include "tools/mediagen/mediagen.h"

namespace wmftest {

using mediagen::GenerateAsf;
using mediagen::MediaSpec;
using mediagen::ProbePacket;
using mediagen::ProbePackets;
using mediagen::ProcessResult;
using mediagen::ReadFileBytes;
using mediagen::RunningProcess;
using mediagen::RunProcess;
using mediagen::StartProcess;
using mediagen::TempDir;
using mediagen::WaitProcess;

}  // namespace wmftest
