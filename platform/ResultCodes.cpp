/*
 * Maps a nonzero errno to a failure code, so ENOENT (2) gives 0x80070002.
 */
#include "ResultCodes.h"

int HResultFromErrno(int Error)
{
    if (Error == 0)
        return 0;
    return static_cast<int>(0x80070000u | (static_cast<unsigned>(Error) & 0xFFFFu));
}
