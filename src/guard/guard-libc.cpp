// What lorvane-guard takes from a C library, made of system calls alone, so
// that the program needs no library and is small: a few pages to copy into
// memory and to map, where the C library linked statically is 640 kB.
// Linux on x86-64 only; the signatures are the C library's own.
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern "C" {

char **environ;
// One value for the whole program, not one per thread. A call that succeeds leaves it as it was,
// so it means something only right after a failure.
static int lastError;

// The C library's errno macro expands to a call of this function, so reading errno anywhere in the
// program reads lastError.
int *__errno_location() noexcept
{
    return &lastError;
}

// Gives back the kernel's answer untouched, errors included as negative numbers. Arguments a call
// does not need are passed as 0.
static long raw(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
    long r;
    // The constraints have no letters for r10, r8 and r9, so register variables pin the last three
    // arguments there. The fourth goes in r10 and not in rcx, as in a function call, because the
    // syscall instruction overwrites rcx and r11.
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    register long r9 __asm__("r9") = f;
    // The memory clobber makes the compiler finish its writes to buffers before the call and read
    // them afresh after it; without it, data filled in by the kernel could be missed.
    __asm__ volatile("syscall"
                     : "=a"(r)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return r;
}

// The kernel's -errno as the C library's -1 and errno.
static long call(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
    const long r = raw(n, a, b, c, d, e, f);
    // Only -4095 to -1 are errors: -2 becomes -1 with errno 2, while a value further below zero is
    // a valid result, such as a high address, and passes through.
    if (r < 0 && r > -4096) {
        lastError = static_cast<int>(-r);
        return -1;
    }
    return r;
}

#define LV_L(x) reinterpret_cast<long>(x)

long syscall(long n, ...) noexcept
{
    va_list ap;
    va_start(ap, n);
    // Six is the most a system call takes. All are fetched whatever the number, and the kernel
    // ignores those the call does not use.
    long a[6];
    for (long &v : a)
        v = va_arg(ap, long);
    va_end(ap);
    return call(n, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    // Read on every call, though the kernel heeds the mode only when the flags can create a file.
    const int mode = va_arg(ap, int);
    va_end(ap);
    return static_cast<int>(call(SYS_open, LV_L(path), flags, mode));
}

int openat(int at, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const int mode = va_arg(ap, int);
    va_end(ap);
    return static_cast<int>(call(SYS_openat, at, LV_L(path), flags, mode));
}

int close(int fd)
{
    return static_cast<int>(call(SYS_close, fd));
}

// One system call and no retry: a short count or an interruption by a signal goes back to the
// caller, who must loop if the whole is needed.
ssize_t read(int fd, void *buf, size_t n)
{
    return call(SYS_read, fd, LV_L(buf), static_cast<long>(n));
}

ssize_t write(int fd, const void *buf, size_t n)
{
    return call(SYS_write, fd, LV_L(buf), static_cast<long>(n));
}

ssize_t pread(int fd, void *buf, size_t n, off_t at)
{
    return call(SYS_pread64, fd, LV_L(buf), static_cast<long>(n), at);
}

off_t lseek(int fd, off_t at, int whence) noexcept
{
    return call(SYS_lseek, fd, at, whence);
}

int dup2(int from, int to) noexcept
{
    return static_cast<int>(call(SYS_dup2, from, to));
}

// On x86-64 the kernel's stat layout is the C library's, so the kernel fills the caller's struct
// directly and nothing is converted, here and in the three variants below.
int fstat(int fd, struct stat *st) noexcept
{
    return static_cast<int>(call(SYS_fstat, fd, LV_L(st)));
}

int fstatat(int at, const char *path, struct stat *st, int flags) noexcept
{
    return static_cast<int>(call(SYS_newfstatat, at, LV_L(path), LV_L(st), flags));
}

int stat(const char *path, struct stat *st) noexcept
{
    return static_cast<int>(call(SYS_stat, LV_L(path), LV_L(st)));
}

int lstat(const char *path, struct stat *st) noexcept
{
    return static_cast<int>(call(SYS_lstat, LV_L(path), LV_L(st)));
}

int unlink(const char *path) noexcept
{
    return static_cast<int>(call(SYS_unlink, LV_L(path)));
}

int unlinkat(int at, const char *path, int flags) noexcept
{
    return static_cast<int>(call(SYS_unlinkat, at, LV_L(path), flags));
}

int rmdir(const char *path) noexcept
{
    return static_cast<int>(call(SYS_rmdir, LV_L(path)));
}

int chdir(const char *path) noexcept
{
    return static_cast<int>(call(SYS_chdir, LV_L(path)));
}

// The kernel adds no terminating zero and cuts a longer target to n bytes; the caller must end the
// string by the returned length.
ssize_t readlink(const char *path, char *buf, size_t n) noexcept
{
    return call(SYS_readlink, LV_L(path), LV_L(buf), static_cast<long>(n));
}

int access(const char *path, int mode) noexcept
{
    return static_cast<int>(call(SYS_access, LV_L(path), mode));
}

int flock(int fd, int op) noexcept
{
    return static_cast<int>(call(SYS_flock, fd, op));
}

int posix_fadvise(int fd, off_t at, off_t len, int advice) noexcept
{
    // Returns the error itself, as the C library's does.
    const long r = raw(SYS_fadvise64, fd, at, len, advice);
    // Goes through raw and not call so that errno stays unchanged.
    return r < 0 ? static_cast<int>(-r) : 0;
}

int poll(struct pollfd *fds, nfds_t n, int ms)
{
    return static_cast<int>(call(SYS_poll, LV_L(fds), static_cast<long>(n), ms));
}

int kill(pid_t pid, int sig) noexcept
{
    return static_cast<int>(call(SYS_kill, pid, sig));
}

// This call cannot fail, so there is no error to translate.
pid_t getpid() noexcept
{
    return static_cast<pid_t>(raw(SYS_getpid));
}

uid_t geteuid() noexcept
{
    return static_cast<uid_t>(raw(SYS_geteuid));
}

int setpgid(pid_t pid, pid_t group) noexcept
{
    return static_cast<int>(call(SYS_setpgid, pid, group));
}

int prctl(int option, ...) noexcept
{
    va_list ap;
    va_start(ap, option);
    long a[4];
    for (long &v : a)
        v = va_arg(ap, long);
    va_end(ap);
    return static_cast<int>(call(SYS_prctl, option, a[0], a[1], a[2], a[3]));
}

int clock_gettime(clockid_t clock, struct timespec *ts) noexcept
{
    return static_cast<int>(call(SYS_clock_gettime, clock, LV_L(ts)));
}

// Not resumed after a signal: it then gives -1 with EINTR, and the time remaining is in left if
// that is not null.
int nanosleep(const struct timespec *want, struct timespec *left)
{
    return static_cast<int>(call(SYS_nanosleep, LV_L(want), LV_L(left)));
}

int execve(const char *path, char *const argv[], char *const envp[]) noexcept
{
    return static_cast<int>(call(SYS_execve, LV_L(path), LV_L(argv), LV_L(envp)));
}

void _exit(int status)
{
    // The function is declared never to return, and the loop keeps that true for the compiler.
    // exit_group ends every thread, not just the calling one.
    for (;;)
        raw(SYS_exit_group, status);
}

int sigemptyset(sigset_t *set) noexcept
{
    for (unsigned long &w : set->__val)
        w = 0;
    return 0;
}

// The kernel's sigset is one word: the first of the C library's.
int sigprocmask(int how, const sigset_t *set, sigset_t *old) noexcept
{
    // The 8 is the size in bytes of the kernel's one-word set; the kernel refuses any other size
    // with EINVAL.
    return static_cast<int>(call(SYS_rt_sigprocmask, how, LV_L(set), LV_L(old), 8));
}

// Enough for SIG_IGN and SIG_DFL, which need no return trampoline.
int sigaction(int sig, const struct sigaction *act, struct sigaction *) noexcept
{
    // The kernel's own layout, whose field order differs from the C library's struct, so the
    // fields are copied one by one and their order here must stay.
    struct
    {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
    } k = {act->sa_handler, static_cast<unsigned long>(act->sa_flags) & ~0x04000000UL, nullptr,
           act->sa_mask.__val[0]};
    // The 0 stands where the old action would be asked for: the third parameter is never filled
    // in. act is read above without a check and must not be null.
    return static_cast<int>(call(SYS_rt_sigaction, sig, LV_L(&k), 0, 8));
}

char *getenv(const char *name) noexcept
{
    size_t n = 0;
    while (name[n])
        ++n;
    // An environ that is still null counts as empty.
    for (char **e = environ; e && *e; ++e) {
        size_t i = 0;
        while (i < n && (*e)[i] == name[i])
            ++i;
        // The sign right after the name rules out longer names: for HOME, n is 4, so HOME=/root
        // matches and gives the text from index 5, while HOMEDIR=x has a D at index 4. The result
        // points into the environment itself and is no copy.
        if (i == n && (*e)[n] == '=')
            return *e + n + 1;
    }
    return nullptr;
}

void *memcpy(void *to, const void *from, size_t n) noexcept
{
    auto *d = static_cast<unsigned char *>(to);
    const auto *s = static_cast<const unsigned char *>(from);
    while (n--)
        *d++ = *s++;
    return to;
}

void *memmove(void *to, const void *from, size_t n) noexcept
{
    auto *d = static_cast<unsigned char *>(to);
    const auto *s = static_cast<const unsigned char *>(from);
    // The direction keeps overlapping bytes from being overwritten before they are read. Moving 3
    // bytes up by one place goes backwards, indexes 2, 1, 0, since n is already lowered when the
    // body uses it.
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        while (n--)
            d[n] = s[n];
    }
    return to;
}

void *memset(void *to, int c, size_t n) noexcept
{
    auto *d = static_cast<unsigned char *>(to);
    while (n--)
        *d++ = static_cast<unsigned char>(c);
    return to;
}

int memcmp(const void *a, const void *b, size_t n) noexcept
{
    const auto *x = static_cast<const unsigned char *>(a);
    const auto *y = static_cast<const unsigned char *>(b);
    for (; n; --n, ++x, ++y) {
        // Bytes compare as unsigned, so 0x80 ranks above 0x7f.
        if (*x != *y)
            return *x < *y ? -1 : 1;
    }
    return 0;
}

size_t strlen(const char *s) noexcept
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

int strncmp(const char *a, const char *b, size_t n) noexcept
{
    for (; n; --n, ++a, ++b) {
        // Stops at the first difference or at a shared end, so nothing past a terminator is read:
        // "ab" against "abc" gives 0 - 99 = -99.
        if (*a != *b || !*a)
            return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
    }
    return 0;
}

int strcmp(const char *a, const char *b) noexcept
{
    // The largest size_t serves as no limit; the terminator ends the comparison.
    return strncmp(a, b, static_cast<size_t>(-1));
}

char *strcpy(char *to, const char *from) noexcept
{
    char *d = to;
    // The value assigned is the condition, so the terminating zero is copied before the loop
    // stops. The target must have room for it.
    while ((*d++ = *from++)) {
    }
    return to;
}

// The C++ headers declare both const forms; the C library's symbols are these.
char *strchr(const char *s, int c) noexcept
{
    for (;; ++s) {
        // Tested before the end check, so searching for 0 finds the terminator and not null.
        if (*s == static_cast<char>(c))
            return const_cast<char *>(s);
        if (!*s)
            return nullptr;
    }
}

char *strrchr(const char *s, int c) noexcept
{
    const char *found = nullptr;
    for (;; ++s) {
        // Keeps overwriting the match up to the end, which leaves the last one; as in strchr, 0
        // finds the terminator.
        if (*s == static_cast<char>(c))
            found = s;
        if (!*s)
            return const_cast<char *>(found);
    }
}

char *strstr(const char *s, const char *part) noexcept
{
    const size_t n = strlen(part);
    for (; *s; ++s) {
        if (strncmp(s, part, n) == 0)
            return const_cast<char *>(s);
    }
    // Reached with an empty part only when s is empty too; otherwise the first comparison, of 0
    // characters, has already matched at the start.
    return n == 0 ? const_cast<char *>(s) : nullptr;
}

} // extern "C"
