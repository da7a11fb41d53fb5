// Giving back the pages of the program's code before its exit.
#include "platform/posix/PosixFd.h"
#include "platform/posix/PosixPlatform.h"
#include "platform/posix/PosixThread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace lv {

namespace {

// A private, read-and-execute mapping of a file: code.
struct Mapping
{
    unsigned long start = 0;
    unsigned long end = 0;
};

bool hexNumber(const char **at, unsigned long *value)
{
    const char *p = *at;
    unsigned long v = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
        const char c = *p;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            break;
        if (digits == 16)
            return false;
        v = v * 16 + static_cast<unsigned long>(d);
    }
    if (digits == 0)
        return false;
    *at = p;
    *value = v;
    return true;
}

const char *skipField(const char *p)
{
    while (*p && *p != ' ')
        ++p;
    while (*p == ' ')
        ++p;
    return p;
}

// A line of /proc/self/maps: "start-end perms offset dev inode path".
bool codeMapping(const char *line, Mapping *m)
{
    const char *p = line;
    if (!hexNumber(&p, &m->start) || *p++ != '-' || !hexNumber(&p, &m->end) || *p++ != ' ')
        return false;
    if (std::strncmp(p, "r-xp ", 5) != 0 || m->end <= m->start)
        return false;
    p = skipField(p); // perms
    p = skipField(p); // offset
    p = skipField(p); // device
    const bool inode = *p && *p != '0';
    p = skipField(p); // inode
    return inode && *p == '/' && std::strncmp(p, "/dev/", 5) != 0;
}

// Whether a page of the mapping is its own (written since it was mapped:
// a debugger's breakpoint, relocated code) or swapped out: such a page
// would not come back from the file. Unreadable: taken as own.
bool holdsOwnPages(int pagemap, const Mapping &m, unsigned long page)
{
    constexpr unsigned long long present = 1ULL << 63;
    constexpr unsigned long long swapped = 1ULL << 62;
    constexpr unsigned long long fileOrShared = 1ULL << 61;
    unsigned long long entries[512];
    for (unsigned long at = m.start; at < m.end;) {
        const unsigned long pages = std::min<unsigned long>((m.end - at) / page, 512);
        const size_t bytes = pages * sizeof entries[0];
        const ssize_t n =
            ::pread(pagemap, entries, bytes, static_cast<off_t>(at / page * sizeof entries[0]));
        if (n != static_cast<ssize_t>(bytes))
            return true;
        for (unsigned long i = 0; i < pages; ++i) {
            const unsigned long long e = entries[i];
            if ((e & swapped) || ((e & present) && !(e & fileOrShared)))
                return true;
        }
        at += pages * page;
    }
    return false;
}

void releaseAll()
{
    // The list first, then the pages: the list is read in pieces, and the
    // mappings would change under it.
    std::vector<Mapping> code;
    {
        const Fd maps(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
        if (!maps.valid())
            return;
        // Lines are short but for a path; a longer one is cut, which only
        // the path's first character matters for.
        char line[512];
        forEachLine(maps.get(), line, [&code](const char *l) {
            Mapping m;
            if (codeMapping(l, &m))
                code.push_back(m);
        });
    }
    const Fd pagemap(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
    if (!pagemap.valid())
        return;
    // The largest first: an exit that comes before the end finds the most
    // already done.
    std::sort(code.begin(), code.end(),
              [](const Mapping &a, const Mapping &b) { return a.end - a.start > b.end - b.start; });
    // pagemap has an entry per page, of whatever size pages are here.
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return;
    for (const Mapping &m : code) {
        // The file still holds what was mapped: the pages come back from it.
        if (!holdsOwnPages(pagemap.get(), m, static_cast<unsigned long>(page)))
            (void)::madvise(reinterpret_cast<void *>(m.start), m.end - m.start, MADV_DONTNEED);
    }
}

} // namespace

BackgroundWork PosixPlatform::releaseCodePages()
{
    try {
        return BackgroundWork(threadBeside(releaseAll));
    } catch (const std::system_error &) {
        // No thread to be had: the exit frees them, as it would anyway.
        return {};
    }
}

} // namespace lv
