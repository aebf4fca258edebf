#pragma once

namespace deze::drums
{
/** The master chain's values for one block (or one offline render): host parameters where
    bound, the stored values otherwise, read once by the processor. */
struct MasterValues
{
    int reverbMode = 0;
    float reverbRoomSize = 0.0f, reverbDamping = 0.0f, reverbReturn = 0.0f;
    int delayDivision = 0;
    float delayFeedback = 0.0f, delayReturn = 0.0f;
    float punchAttack = 0.0f, punchSustain = 0.0f, punchMix = 0.0f;
    float eqLowDb = 0.0f, eqMidDb = 0.0f, eqHighDb = 0.0f;
    bool eqMonoSub = false;
    bool lofiEnabled = false;
    float lofiBits = 16.0f, lofiRate = 0.0f, lofiTone = 1.0f, lofiMix = 0.0f;
    int satMode = 0;
    float satDrive = 0.0f, satMix = 0.0f;
    float compAmount = 0.0f, compMix = 0.0f;
    float volume = 1.0f;
};
} // namespace deze::drums
