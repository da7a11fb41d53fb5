#pragma once

#include <pthread.h>
#include <sched.h>
#include <thread>
#include <utility>

namespace lv {

// A thread that works beside a busy caller. Started as it is, it waits on
// the caller's CPU until the scheduler moves it, which was measured to
// take up to 4 ms (2 ms as a rule); kept off that CPU, it starts on an
// idle one within a fraction of a millisecond.
template <typename F> std::thread threadBeside(F &&f)
{
    std::thread t(std::forward<F>(f));
    cpu_set_t set;
    const int here = ::sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE &&
        ::pthread_getaffinity_np(t.native_handle(), sizeof set, &set) == 0 &&
        CPU_ISSET(here, &set) && CPU_COUNT(&set) > 1) {
        CPU_CLR(here, &set);
        (void)::pthread_setaffinity_np(t.native_handle(), sizeof set, &set);
    }
    return t;
}

} // namespace lv
