#include "suite/state/SuiteProfile.h"

// The suite state, settings files and diagnostic log of this module are those of "Deze Drums".
deze::SuiteProfile deze::moduleSuiteProfile()
{
    return SuiteProfile::drums();
}
