// The control module's file version text as the live-update control is
// given it: the version resource's "FileVersion" with every "," made "."
// and every space removed ("1, 0, 0, 3" gives "1.0.0.3").
#pragma once

#include <string>

std::wstring NormalizeFileVersion(const std::wstring& text);
// The control module's own version, normalised; empty when it has none.
std::wstring ControlFileVersionText();
