/* The medium's start program: a tiny ELF with no library at all, so that it
 * runs on every x86-64 Linux whatever its C library, started by the kernel
 * (a double click where the medium keeps execute bits) or through the host's
 * loader (a FAT stick keeps none). It has two jobs, told apart by its name:
 *
 *   lorvane, lorvane-console  (at the medium's root)
 *       runs "/bin/sh autorun" beside itself, which checks the machine,
 *       chooses the runtime and starts that launcher program
 *       (LV_MEDIUM_PROGRAM names it for autorun);
 *
 *   runtime/lvrun PROGRAM ARGS...  (in the server's start line)
 *       runs PROGRAM through the runtime the launcher was started with
 *       (LORVANE_RUNTIME, set by autorun), or, started without it, through
 *       the host's loader where the host's C library is at least as new as
 *       the medium's, else through the medium's own loader and libraries.
 *       The choice goes on in LORVANE_RUNTIME, so that what the program
 *       starts through lvrun (the launcher its server) runs on the same.
 *   runtime/lvrun --lv-resolve FILE
 *       the same loader's view of FILE's libraries and unbound symbols.
 *   runtime/lvrun --lv-runtime
 *       prints that choice (host, host-cxx or medium): autorun's checks
 *       take the one the launcher ran on.
 *
 * Each job ends in execve: the process id stays, so the process the launcher
 * starts is the server itself. Built with -nostdlib: only system calls.
 */

typedef unsigned long size_t;

#define SYS_read 0
#define SYS_write 1
#define SYS_open 2
#define SYS_close 3
#define SYS_execve 59
#define SYS_exit 60
#define SYS_readlink 89
#define SYS_sendfile 40
#define SYS_memfd_create 319
#define SYS_execveat 322
#define EACCES 13
#define O_DIRECTORY 0200000
#define AT_EMPTY_PATH 0x1000
#define MFD_CLOEXEC 1

static long sys3(long n, long a, long b, long c)
{
    long r;
    __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return r;
}

static long sys4(long n, long a, long b, long c, long d)
{
    long r;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return r;
}

static long sys5(long n, long a, long b, long c, long d, long e)
{
    long r;
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    __asm__ volatile("syscall"
                     : "=a"(r)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                     : "rcx", "r11", "memory");
    return r;
}

/* The compiler may emit calls to these for copies and clears. */
void *memcpy(void *d, const void *s, size_t n)
{
    char *dp = d;
    const char *sp = s;
    while (n--)
        *dp++ = *sp++;
    return d;
}

void *memset(void *d, int c, size_t n)
{
    char *dp = d;
    while (n--)
        *dp++ = (char)c;
    return d;
}

static size_t len(const char *s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

static int same(const char *a, const char *b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

static int starts(const char *s, const char *prefix)
{
    while (*prefix)
        if (*s++ != *prefix++)
            return 0;
    return 1;
}

static void say(const char *a, const char *b, const char *c)
{
    sys3(SYS_write, 2, (long)a, (long)len(a));
    sys3(SYS_write, 2, (long)b, (long)len(b));
    sys3(SYS_write, 2, (long)c, (long)len(c));
}

static void quit(long status)
{
    for (;;)
        sys3(SYS_exit, status, 0, 0);
}

/* Strings built at run time live here; the program runs once and execs. */
static char heap[256 * 1024];
static size_t used;

static char *join(const char *a, const char *b)
{
    const size_t la = len(a), lb = len(b);
    if (used + la + lb + 1 > sizeof heap) {
        say("lorvane: ", "Pfad zu lang", "\n");
        quit(126);
    }
    char *s = heap + used;
    memcpy(s, a, la);
    memcpy(s + la, b, lb + 1);
    used += la + lb + 1;
    return s;
}

/* The directory part of PATH ("." when it names none). */
static char *dirOf(const char *path)
{
    size_t cut = 0;
    for (size_t i = 0; path[i]; ++i)
        if (path[i] == '/')
            cut = i;
    if (cut == 0)
        return join(path[0] == '/' ? "/" : ".", "");
    char *d = join(path, "");
    d[cut] = '\0';
    return d;
}

static const char *baseOf(const char *path)
{
    const char *b = path;
    for (; *path; ++path)
        if (*path == '/')
            b = path + 1;
    return b;
}

static const char *envGet(char **envp, const char *key)
{
    const size_t n = len(key);
    for (; *envp; ++envp)
        if (starts(*envp, key) && (*envp)[n] == '=')
            return *envp + n + 1;
    return 0;
}

/* The release of the C library a loader belongs to, as major * 1000 +
 * minor; 0 when the file is missing or names none. Every glibc loader
 * carries "release version X.Y" (its --version text). */
static char file[4 << 20];

static long loaderRelease(const char *path)
{
    const long fd = sys3(SYS_open, (long)path, 0 /* O_RDONLY */, 0);
    if (fd < 0)
        return 0;
    size_t have = 0;
    for (;;) {
        const long n = sys3(SYS_read, fd, (long)(file + have), (long)(sizeof file - 1 - have));
        if (n <= 0)
            break;
        have += (size_t)n;
        if (have >= sizeof file - 1)
            break;
    }
    sys3(SYS_close, fd, 0, 0);
    static const char key[] = "release version ";
    const size_t k = sizeof key - 1;
    for (size_t i = 0; i + k + 3 < have; ++i) {
        if (file[i] != 'r' || !starts(file + i, key))
            continue;
        const char *p = file + i + k;
        long major = 0, minor = 0;
        if (*p < '0' || *p > '9')
            continue;
        while (*p >= '0' && *p <= '9')
            major = major * 10 + (*p++ - '0');
        if (*p++ != '.' || *p < '0' || *p > '9')
            continue;
        while (*p >= '0' && *p <= '9')
            minor = minor * 10 + (*p++ - '0');
        return major * 1000 + minor;
    }
    return 0;
}

static const char hostLoader[] = "/lib64/ld-linux-x86-64.so.2";

/* A directory as an entry of the loader's --library-path, which every glibc
 * loader splits at ':' and ';': one whose path holds either is named
 * through a descriptor of it instead. The descriptor stays open (not
 * close-on-exec): the program's later dlopen()s search the same list. */
static const char *listEntry(const char *dir)
{
    const char *p = dir;
    while (*p && *p != ':' && *p != ';')
        ++p;
    if (!*p)
        return dir;
    long fd = sys3(SYS_open, (long)dir, O_DIRECTORY /* | O_RDONLY */, 0);
    if (fd < 0)
        return dir; /* the loader then says what it cannot find */
    char digits[24];
    int n = (int)sizeof digits - 1;
    digits[n] = '\0';
    do {
        digits[--n] = (char)('0' + fd % 10);
        fd /= 10;
    } while (fd > 0);
    return join("/proc/self/fd/", digits + n);
}

/* execve, and for a loader without execute bit (a FAT stick shows none) the
 * same from a copy in memory, which leaves nothing behind. */
static void run(const char *path, char **args, char **envp)
{
    if (sys3(SYS_execve, (long)path, (long)args, (long)envp) != -EACCES)
        return;
    const long in = sys3(SYS_open, (long)path, 0 /* O_RDONLY */, 0);
    if (in < 0)
        return;
    const long mem = sys3(SYS_memfd_create, (long)"ld-linux-x86-64.so.2", MFD_CLOEXEC, 0);
    if (mem < 0)
        return;
    while (sys4(SYS_sendfile, mem, in, 0, 1L << 30) > 0) {
    }
    sys3(SYS_close, in, 0, 0);
    sys5(SYS_execveat, mem, (long)"", (long)args, (long)envp, AT_EMPTY_PATH);
}

/* runtime/lvrun PROGRAM ARGS... */
static void runProgram(int argc, char **argv, char **envp)
{
    if (argc < 2) {
        say("lvrun: ", "Aufruf: lvrun PROGRAMM [ARGUMENTE...]", "\n");
        quit(2);
    }
    const char *rt = dirOf(argv[0]);
    const char *mediumLoader = join(rt, "/ld-linux-x86-64.so.2");
    const char *choice = envGet(envp, "LORVANE_RUNTIME");
    int chosen = 0;
    if (!choice || !(same(choice, "host") || same(choice, "host-cxx") || same(choice, "medium"))) {
        const long host = loaderRelease(hostLoader);
        const long medium = loaderRelease(mediumLoader);
        choice = host && host >= medium ? "host" : "medium";
        chosen = 1;
    }
    if (argc == 2 && same(argv[1], "--lv-runtime")) {
        const char *line = join(choice, "\n");
        quit(sys3(SYS_write, 1, (long)line, (long)len(line)) == (long)len(line) ? 0 : 1);
    }
    char *args[argc + 4];
    int n = 0;
    const char *loader;
    /* --library-path is known to every glibc loader. The arguments that
     * follow go to the loader as they are: autorun's --argv0 needs glibc
     * 2.33 or newer, which the medium's loader is (make-medium.sh builds on
     * no older machine) and the host's is where it is chosen (at least the
     * medium's release). */
    if (same(choice, "medium")) {
        loader = mediumLoader;
        args[n++] = (char *)loader;
        args[n++] = (char *)"--library-path";
        const char *entry = listEntry(rt);
        args[n++] = join(join(entry, ":"), join(entry, "/cxx"));
    } else {
        loader = hostLoader;
        args[n++] = (char *)loader;
        if (same(choice, "host-cxx")) {
            args[n++] = (char *)"--library-path";
            args[n++] = join(listEntry(rt), "/cxx");
        }
    }
    /* --lv-resolve FILE: lists what FILE loads and every symbol it cannot
     * bind (as ldd -r), for autorun's check; the loader reads this from its
     * environment, which must not reach the host's loader that runs us. */
    int first = 1;
    int envc = 0;
    while (envp[envc])
        ++envc;
    char *env[envc + 5];
    int e = 0;
    for (int i = 0; i < envc; ++i)
        if (!chosen || !starts(envp[i], "LORVANE_RUNTIME="))
            env[e++] = envp[i];
    if (chosen)
        env[e++] = join("LORVANE_RUNTIME=", choice);
    if (argc > 2 && same(argv[1], "--lv-resolve")) {
        first = 2;
        env[e++] = (char *)"LD_TRACE_LOADED_OBJECTS=1";
        env[e++] = (char *)"LD_WARN=yes";
        env[e++] = (char *)"LD_BIND_NOW=yes";
    }
    env[e] = 0;
    for (int i = first; i < argc; ++i)
        args[n++] = argv[i];
    args[n] = 0;
    run(loader, args, env);
    say("lvrun: ", loader, " lässt sich nicht starten.\n");
    quit(127);
}

/* lorvane, lorvane-console: /bin/sh autorun, with the program's name. */
static void startAutorun(int argc, char **argv, char **envp)
{
    static char self[4096];
    const char *path = argv[0] ? argv[0] : "";
    const long n = sys3(SYS_readlink, (long)"/proc/self/exe", (long)self, sizeof self - 1);
    /* Started by the kernel the link names this file; started through a
     * loader it names the loader, and argv[0] is this file. */
    if (n > 0) {
        self[n] = '\0';
        if (!starts(baseOf(self), "ld-"))
            path = self;
    }
    const char *name = baseOf(path);
    if (!same(name, "lorvane-console"))
        name = "lorvane";
    int envc = 0;
    while (envp[envc])
        ++envc;
    char *env[envc + 2];
    int e = 0;
    /* The loader's variables of the user would reach the shell itself (a
     * false C library on LD_LIBRARY_PATH ends it); autorun finds them under
     * its notes' names, which give them back to the browser. */
    for (int i = 0; i < envc; ++i) {
        if (starts(envp[i], "LV_MEDIUM_PROGRAM="))
            continue;
        if (starts(envp[i], "LD_PRELOAD=") || starts(envp[i], "LD_LIBRARY_PATH=") || starts(envp[i], "LD_AUDIT="))
            env[e++] = join("LORVANE_USER_", envp[i]);
        else
            env[e++] = envp[i];
    }
    env[e++] = join("LV_MEDIUM_PROGRAM=", name);
    env[e] = 0;
    char *args[argc + 3];
    int a = 0;
    args[a++] = (char *)"/bin/sh";
    args[a++] = join(dirOf(path), "/autorun");
    for (int i = 1; i < argc; ++i)
        args[a++] = argv[i];
    args[a] = 0;
    sys3(SYS_execve, (long)"/bin/sh", (long)args, (long)env);
    say("lorvane: ", "/bin/sh fehlt auf diesem System; das Medium braucht ein Linux mit einer POSIX-Shell.", "\n");
    quit(127);
}

__attribute__((used)) void lvMain(long *sp)
{
    const int argc = (int)sp[0];
    char **argv = (char **)(sp + 1);
    char **envp = argv + argc + 1;
    if (argc > 0 && same(baseOf(argv[0]), "lvrun"))
        runProgram(argc, argv, envp);
    startAutorun(argc, argv, envp);
}

__asm__(".text\n"
        ".global _start\n"
        "_start:\n"
        "  xor %rbp, %rbp\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call lvMain\n"
        "  hlt\n");
