#pragma once
#include "kit/CString.h"

// "%s %s" from the product name and version of the program's version resource; TEXT is left
// unchanged when the resource cannot be read.
void GetVersionTitle(CString& text);
