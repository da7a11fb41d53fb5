/* A read-only pass-through that delivers its files as a slow medium does:
 * at most RATE MB/s, and SEEK ms more for every read that does not go on
 * where the last one ended (one head for the whole medium). It counts the
 * bytes, reads and such seeks, and writes "BYTES READS SEEKS" to STATS on
 * SIGUSR1. Runs in the foreground until unmounted.
 *   lv-bench-slowfs SOURCE MOUNTPOINT RATE SEEK STATS [LOG]
 * SOURCE is a directory, whose tree is passed through, or a file (a
 * medium's image), which the mount holds alone under its own name: loop
 * mounted, its reads are the image's real offsets, as a drive sees them.
 * LOG gets "PATH OFFSET BYTES" for every read, in the order served.
 * The kernel keeps what was read in its cache for as long as the mount
 * lives, as it does for a real medium: a fresh mount starts cold. */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int source = -1;
static double bytesPerSecond;
static double seekSeconds;
static const char *statsPath;
static pthread_mutex_t head = PTHREAD_MUTEX_INITIALIZER;
static ino_t lastIno;
static off_t lastEnd = -1;
static atomic_ullong bytesRead, reads, seeks;
static FILE *readLog;
/* The image's name when SOURCE is a file, else NULL. */
static const char *imageName;
static struct stat imageStat;

/* The path below the source, "." for the root. */
static const char *below(const char *path)
{
    while (*path == '/')
        ++path;
    return *path ? path : ".";
}

static void waitFor(double seconds)
{
    if (seconds <= 0)
        return;
    struct timespec ts = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static int isImage(const char *path)
{
    return strcmp(below(path), imageName) == 0;
}

static int slowGetattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    (void)fi;
    if (imageName) {
        if (strcmp(below(path), ".") == 0) {
            *st = imageStat;
            st->st_mode = S_IFDIR | 0555;
            st->st_nlink = 2;
            st->st_ino = 1;
            return 0;
        }
        if (!isImage(path))
            return -ENOENT;
        *st = imageStat;
        return 0;
    }
    return fstatat(source, below(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int slowReadlink(const char *path, char *buf, size_t size)
{
    if (imageName)
        return -EINVAL;
    const ssize_t n = readlinkat(source, below(path), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

static int slowReaddir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                       struct fuse_file_info *fi, enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    if (imageName) {
        if (strcmp(below(path), ".") != 0)
            return -ENOTDIR;
        fill(buf, ".", NULL, 0, 0);
        fill(buf, "..", NULL, 0, 0);
        fill(buf, imageName, NULL, 0, 0);
        return 0;
    }
    const int fd = openat(source, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return -errno;
    }
    struct dirent *e;
    while ((e = readdir(d)))
        fill(buf, e->d_name, NULL, 0, 0);
    closedir(d);
    return 0;
}

static int slowOpen(const char *path, struct fuse_file_info *fi)
{
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    if (imageName && !isImage(path))
        return -ENOENT;
    const int fd = openat(source, below(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    fi->keep_cache = 1;
    return 0;
}

static int slowRead(const char *path, char *buf, size_t size, off_t offset,
                    struct fuse_file_info *fi)
{
    struct stat st;
    if (fstat((int)fi->fh, &st) != 0)
        return -errno;
    pthread_mutex_lock(&head);
    if (st.st_ino != lastIno || offset != lastEnd) {
        ++seeks;
        waitFor(seekSeconds);
    }
    const ssize_t n = pread((int)fi->fh, buf, size, offset);
    if (n > 0) {
        waitFor((double)n / bytesPerSecond);
        bytesRead += (unsigned long long)n;
        lastIno = st.st_ino;
        lastEnd = offset + n;
        if (readLog)
            fprintf(readLog, "%s %lld %zd\n", below(path), (long long)offset, n);
    }
    ++reads;
    pthread_mutex_unlock(&head);
    return n < 0 ? -errno : (int)n;
}

static int slowRelease(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static void *slowInit(struct fuse_conn_info *conn, struct fuse_config *cfg)
{
    (void)conn;
    cfg->kernel_cache = 1;
    cfg->entry_timeout = cfg->attr_timeout = 3600;
    cfg->use_ino = 1;
    return NULL;
}

static void onStats(int sig)
{
    (void)sig;
    if (readLog)
        fflush(readLog);
    char line[96];
    const int n = snprintf(line, sizeof line, "%llu %llu %llu\n", (unsigned long long)bytesRead,
                           (unsigned long long)reads, (unsigned long long)seeks);
    const int fd = open(statsPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line, (size_t)n) != n) {
        }
        close(fd);
    }
}

static const struct fuse_operations ops = {
    .getattr = slowGetattr,
    .readlink = slowReadlink,
    .open = slowOpen,
    .read = slowRead,
    .release = slowRelease,
    .readdir = slowReaddir,
    .init = slowInit,
};

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: %s SOURCE MOUNTPOINT RATE-MB/s SEEK-ms STATS [LOG]\n", argv[0]);
        return 2;
    }
    struct stat sourceStat;
    if (stat(argv[1], &sourceStat) != 0) {
        perror(argv[1]);
        return 1;
    }
    if (S_ISREG(sourceStat.st_mode)) {
        /* The directory that holds the image is the root of the lookups. */
        char *slash = strrchr(argv[1], '/');
        imageName = slash ? slash + 1 : argv[1];
        imageStat = sourceStat;
        imageStat.st_mode = S_IFREG | 0444;
        imageStat.st_ino = 2;
        if (slash)
            *slash = '\0';
        source = open(slash ? (*argv[1] ? argv[1] : "/") : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        source = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (source < 0) {
        perror(argv[1]);
        return 1;
    }
    if (argc == 7) {
        readLog = fopen(argv[6], "we");
        if (!readLog) {
            perror(argv[6]);
            return 1;
        }
    }
    bytesPerSecond = atof(argv[3]) * 1e6;
    seekSeconds = atof(argv[4]) / 1e3;
    statsPath = argv[5];
    if (bytesPerSecond <= 0 || seekSeconds < 0) {
        fprintf(stderr, "%s: a rate above 0 and a seek time of 0 or more\n", argv[0]);
        return 2;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStats;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, NULL);
    char *args[] = {argv[0], (char *)"-f", (char *)"-o", (char *)"ro,fsname=lv-slowfs",
                    argv[2], NULL};
    return fuse_main(5, args, &ops, NULL);
}
