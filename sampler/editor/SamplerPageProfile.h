#pragma once

#include "suite/editor/UiFolderSearch.h"

namespace deze::sampler
{
/** Where the sampler's page is looked for: the "Contents/Resources/ui" folder of the
    bundle this module was loaded from, only; development builds also try the checkout's "sampler/ui", first and last.
   No override variable: a page found elsewhere would get every native function. */
UiFolderProfile samplerUiFolderProfile();
} // namespace deze::sampler
