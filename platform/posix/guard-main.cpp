// lorvane-guard: the launcher starts it from a copy in memory, its end of
// the launcher's pipe as descriptor 3.
#include "platform/posix/PosixGuardRun.h"

int main()
{
    lv::posixproc::guardRun(3);
}
