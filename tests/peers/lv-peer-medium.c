/* A medium that can be pulled: a FUSE pass-through of SOURCE at MOUNTPOINT,
   read-only. Once SIGUSR1 arrives, every open, read and listing fails with
   EIO, as on a USB stick that was pulled, and the kernel is told to drop
   what it holds of every file (pages mapped as a program's code too), so
   nothing is served from memory any more.

   lv-peer-medium SOURCE MOUNTPOINT [fuse options...]   (runs in the foreground) */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char source[PATH_MAX];
static volatile sig_atomic_t pulled;
static int wake[2] = {-1, -1};
static struct fuse *the_fuse;

static void full(char *out, const char *path)
{
    snprintf(out, PATH_MAX, "%s%s", source, path);
}

static int m_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    (void)fi;
    char p[PATH_MAX];
    full(p, path);
    return lstat(p, st) == 0 ? 0 : -errno;
}

static int m_readlink(const char *path, char *buf, size_t size)
{
    char p[PATH_MAX];
    full(p, path);
    const ssize_t n = readlink(p, buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

static int m_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off,
                     struct fuse_file_info *fi, enum fuse_readdir_flags flags)
{
    (void)off;
    (void)fi;
    (void)flags;
    if (pulled)
        return -EIO;
    char p[PATH_MAX];
    full(p, path);
    DIR *d = opendir(p);
    if (!d)
        return -errno;
    struct dirent *e;
    while ((e = readdir(d)) != NULL)
        fill(buf, e->d_name, NULL, 0, 0);
    closedir(d);
    return 0;
}

static int m_open(const char *path, struct fuse_file_info *fi)
{
    if (pulled)
        return -EIO;
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    char p[PATH_MAX];
    full(p, path);
    const int fd = open(p, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    /* Pages stay cached across opens, as on a real medium. */
    fi->keep_cache = 1;
    return 0;
}

static int m_read(const char *path, char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    (void)path;
    if (pulled)
        return -EIO;
    const ssize_t n = pread((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int m_release(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int m_access(const char *path, int mask)
{
    char p[PATH_MAX];
    full(p, path);
    if (mask & W_OK)
        return -EROFS;
    return access(p, mask) == 0 ? 0 : -errno;
}

static int forget_one(const char *p, const struct stat *st, int flag, struct FTW *ftw)
{
    (void)st;
    (void)flag;
    (void)ftw;
    const char *rel = p + strlen(source);
    fuse_invalidate_path(the_fuse, *rel ? rel : "/");
    return 0;
}

/* Off the loop's thread: the kernel may wait for the loop while it drops. */
static void *puller(void *arg)
{
    (void)arg;
    char byte;
    while (read(wake[0], &byte, 1) == 1) {
        pulled = 1;
        nftw(source, forget_one, 32, FTW_PHYS);
        fprintf(stderr, "lv-peer-medium: pulled\n");
    }
    return NULL;
}

static void on_pull(int sig)
{
    (void)sig;
    const char byte = 1;
    if (write(wake[1], &byte, 1) < 0) {
        /* One wake-up is enough. */
    }
}

static const struct fuse_operations ops = {
    .getattr = m_getattr,
    .readlink = m_readlink,
    .readdir = m_readdir,
    .open = m_open,
    .read = m_read,
    .release = m_release,
    .access = m_access,
};

int main(int argc, char **argv)
{
    if (argc < 3 || !realpath(argv[1], source)) {
        fprintf(stderr, "usage: %s SOURCE MOUNTPOINT [options]\n", argv[0]);
        return 2;
    }
    if (pipe(wake) != 0)
        return 1;
    char *fargs[32];
    int n = 0;
    fargs[n++] = argv[0];
    fargs[n++] = "-f";
    fargs[n++] = "-s";
    fargs[n++] = "-o";
    fargs[n++] = "ro,allow_other,default_permissions,fsname=lvmedium";
    for (int i = 2; i < argc && n < 31; ++i)
        fargs[n++] = argv[i];
    fargs[n] = NULL;
    struct fuse_args args = FUSE_ARGS_INIT(n, fargs);
    struct fuse_cmdline_opts opts;
    if (fuse_parse_cmdline(&args, &opts) != 0 || !opts.mountpoint)
        return 2;
    the_fuse = fuse_new(&args, &ops, sizeof ops, NULL);
    if (!the_fuse || fuse_mount(the_fuse, opts.mountpoint) != 0)
        return 1;
    if (fuse_set_signal_handlers(fuse_get_session(the_fuse)) != 0)
        return 1;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_pull;
    sigaction(SIGUSR1, &sa, NULL);
    pthread_t t;
    pthread_create(&t, NULL, puller, NULL);
    fprintf(stderr, "lv-peer-medium: mounted\n");
    const int ret = fuse_loop(the_fuse);
    fuse_unmount(the_fuse);
    fuse_remove_signal_handlers(fuse_get_session(the_fuse));
    fuse_destroy(the_fuse);
    free(opts.mountpoint);
    fuse_opt_free_args(&args);
    return ret ? 1 : 0;
}
