// SPDX-License-Identifier: GPL-3.0-or-later
// Rules for building image lists: which files join a list, under which name, and in which order.
#pragma once

#include <string>

// Natural order: runs of digits compare by value, everything else case-insensitively ("f2" < "f10").
bool NaturalLess(const std::string& a, const std::string& b);

// The list kind ("fit", "tif", "png", ...) a file name may join when the list's kind is
// listKind ("" for an empty list); "" when it joins none.
std::string ImageKindFor(const std::string& fileName, const std::string& listKind);
