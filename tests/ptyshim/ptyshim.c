/* Test-only LD_PRELOAD library: makes a pseudo-terminal slave behave like a serial port towards Wine.
 *
 * A pty has no modem lines and ignores the character size and parity enable of its termios. Wine's
 * serial code relies on both: WaitCommEvent reads the modem lines (TIOCMGET) and aborts when that
 * fails, and SetCommState reads the line setting back and refuses the next change when it does not
 * match what was set. On pty slaves only (majors 136-143, everything else passes straight through)
 * this library
 *   - answers TIOCMGET, TIOCMSET, TIOCMBIS and TIOCMBIC from an in-memory modem state per device:
 *     CTS, DSR and CD read high, DTR and RTS keep what was last set (high at first, as a UART driver
 *     raises them on open);
 *   - remembers the CSIZE, PARENB, PARODD and CMSPAR bits set through TCSETS* or tcsetattr per device
 *     and reports them back on TCGETS and tcgetattr, as a real UART driver would, and writes the
 *     CSIZE and PARENB bits where the simulator on the master side reads them (publish_cflag).
 * A hung-up slave (the simulator closed the master) still fails with EIO, so a vanished device looks
 * vanished.
 *
 * Debian's 32-bit glibc is built for 64-bit time: programs built that way (32-bit Wine) call
 * __ioctl_time64 rather than ioctl, and tcgetattr/tcsetattr make their system call directly, so all
 * four are hooked (tcsetattr also does its own check, see there). The 64-bit glibc has no
 * __ioctl_time64: 64-bit Wine and the 64-bit wineserver call ioctl. The library is built 32-bit and
 * 64-bit and loaded through ld.so's $LIB, so every process started with it finds its own build.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#ifndef CMSPAR
#define CMSPAR 010000000000
#endif

/* The kernel's struct termios (i386 and x86_64), which TCSETS takes, and the bit that glibc keeps in
 * c_iflag for its own use and clears on the way to the kernel. */
struct kernel_termios {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
};
#define GLIBC_IBAUD0 020000000000

#define KEPT_CFLAGS (CSIZE | PARENB | PARODD | CMSPAR)
#define MODEM_INPUTS (TIOCM_CTS | TIOCM_DSR | TIOCM_CD)
#define MODEM_OUTPUTS (TIOCM_DTR | TIOCM_RTS)
#define MAX_DEVICES 64

typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*tcgetattr_fn)(int, struct termios *);
typedef int (*tcsetattr_fn)(int, int, const struct termios *);

/* The start of the kernel's struct termios: c_cflag sits at the same offset in the kernel's and in
 * glibc's layout, so TCGETS/TCSETS arguments can be patched through this. */
struct termios_head {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
};

struct device_state {
    dev_t rdev;
    int used;
    int modem_outputs;
    int cflag_known;
    tcflag_t cflag_bits;
};

static struct device_state devices[MAX_DEVICES];
static pthread_mutex_t devices_lock = PTHREAD_MUTEX_INITIALIZER;

static int is_pty_slave(int fd, dev_t *rdev) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    unsigned int m = major(st.st_rdev);
    if (m < 136 || m > 143) return 0;
    *rdev = st.st_rdev;
    return 1;
}

/* Called with devices_lock held. */
static struct device_state *device_for(dev_t rdev) {
    struct device_state *free_slot = NULL;
    for (int i = 0; i < MAX_DEVICES; ++i) {
        if (devices[i].used && devices[i].rdev == rdev) return &devices[i];
        if (!devices[i].used && !free_slot) free_slot = &devices[i];
    }
    if (!free_slot) free_slot = &devices[0]; /* more ptys than slots: reuse one rather than fail */
    free_slot->rdev = rdev;
    free_slot->used = 1;
    free_slot->modem_outputs = MODEM_OUTPUTS;
    free_slot->cflag_known = 0;
    free_slot->cflag_bits = 0;
    return free_slot;
}

/* The functions that these stand for, looked up once as the library is loaded. Looked up at a first
 * call instead, dlsym would run on whichever thread of Wine calls first, whenever that is: also while
 * another thread is in exit() and ld.so is taking the process's libraries down. */
static ioctl_fn real_ioctl;
#if defined(__i386__)
static ioctl_fn real_ioctl_time64;
#endif
static tcgetattr_fn real_tcgetattr;
static tcsetattr_fn real_tcsetattr;

__attribute__((constructor)) static void find_real_functions(void) {
    real_ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
#if defined(__i386__)
    real_ioctl_time64 = (ioctl_fn)dlsym(RTLD_NEXT, "__ioctl_time64");
    if (!real_ioctl_time64) real_ioctl_time64 = real_ioctl;
#endif
    real_tcgetattr = (tcgetattr_fn)dlsym(RTLD_NEXT, "tcgetattr");
    real_tcsetattr = (tcsetattr_fn)dlsym(RTLD_NEXT, "tcsetattr");
}

/* The modem-line requests. Returns 1 when handled (result in *result), 0 to pass the call on. */
static int modem_request(ioctl_fn real, int fd, unsigned long request, void *arg, int *result) {
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC) return 0;
    dev_t rdev;
    if (!is_pty_slave(fd, &rdev)) return 0;
    /* A pty answers these with ENOTTY or EINVAL; EIO means it was hung up, which must show. */
    int saved = errno;
    if (real(fd, request, arg) == 0) {
        *result = 0;
        return 1;
    }
    if (errno == EIO) {
        *result = -1;
        return 1;
    }
    errno = saved;
    if (!arg) {
        errno = EFAULT;
        *result = -1;
        return 1;
    }
    int *bits = (int *)arg;
    pthread_mutex_lock(&devices_lock);
    struct device_state *d = device_for(rdev);
    switch (request) {
    case TIOCMGET: *bits = d->modem_outputs | MODEM_INPUTS; break;
    case TIOCMSET: d->modem_outputs = *bits & MODEM_OUTPUTS; break;
    case TIOCMBIS: d->modem_outputs |= *bits & MODEM_OUTPUTS; break;
    case TIOCMBIC: d->modem_outputs &= ~(*bits & MODEM_OUTPUTS); break;
    }
    pthread_mutex_unlock(&devices_lock);
    *result = 0;
    return 1;
}

/* The bits that the pty drops are written where the program on the master side (the receiver
 * simulator) can read them: /tmp/kavu-ptyshim-UID/MAJOR.MINOR holds the last c_cflag's CSIZE and
 * PARENB bits in decimal, replaced whole. Failures leave the call alone. */
static void publish_cflag(dev_t rdev, tcflag_t cflag) {
    int saved = errno;
    char folder[64], path[96], temporary[128], text[24];
    snprintf(folder, sizeof folder, "/tmp/kavu-ptyshim-%u", (unsigned)getuid());
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) goto done;
    snprintf(path, sizeof path, "%s/%u.%u", folder, major(rdev), minor(rdev));
    snprintf(temporary, sizeof temporary, "%s.%d.tmp", path, (int)getpid());
    int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) goto done;
    int length = snprintf(text, sizeof text, "%lu\n", (unsigned long)(cflag & (CSIZE | PARENB)));
    int written = (int)write(fd, text, (size_t)length);
    close(fd);
    if (written != length || rename(temporary, path) != 0) unlink(temporary);
done:
    errno = saved;
}

static void remember_cflag(int fd, tcflag_t cflag) {
    dev_t rdev;
    if (!is_pty_slave(fd, &rdev)) return;
    pthread_mutex_lock(&devices_lock);
    struct device_state *d = device_for(rdev);
    d->cflag_known = 1;
    d->cflag_bits = cflag & KEPT_CFLAGS;
    pthread_mutex_unlock(&devices_lock);
    publish_cflag(rdev, cflag);
}

static void report_cflag(int fd, tcflag_t *cflag) {
    dev_t rdev;
    if (!is_pty_slave(fd, &rdev)) return;
    pthread_mutex_lock(&devices_lock);
    struct device_state *d = device_for(rdev);
    if (d->cflag_known) *cflag = (*cflag & ~(tcflag_t)KEPT_CFLAGS) | d->cflag_bits;
    pthread_mutex_unlock(&devices_lock);
}

static int shim_ioctl(ioctl_fn real, int fd, unsigned long request, void *arg) {
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    int result;
    if (modem_request(real, fd, request, arg, &result)) return result;
    if (request == TCSETS || request == TCSETSW || request == TCSETSF) {
        result = real(fd, request, arg);
        if (result == 0 && arg) remember_cflag(fd, ((const struct termios_head *)arg)->c_cflag);
        return result;
    }
    result = real(fd, request, arg);
    if (request == TCGETS && result == 0 && arg) report_cflag(fd, &((struct termios_head *)arg)->c_cflag);
    return result;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return shim_ioctl(real_ioctl, fd, request, arg);
}

#if defined(__i386__)
int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return shim_ioctl(real_ioctl_time64, fd, request, arg);
}
#endif

int tcgetattr(int fd, struct termios *t) {
    if (!real_tcgetattr) {
        errno = ENOSYS;
        return -1;
    }
    int result = real_tcgetattr(fd, t);
    if (result == 0 && t) report_cflag(fd, &t->c_cflag);
    return result;
}

/* glibc's tcsetattr reads the setting back after TCSETS and fails with EINVAL when PARENB or CSIZE
 * did not stick, which on a pty they never do. On a pty slave the conversion to the kernel's termios
 * is therefore done here and the setting is made without that check, as on a real UART, where it
 * would pass. */
int tcsetattr(int fd, int actions, const struct termios *t) {
    dev_t rdev;
    if (!t || !is_pty_slave(fd, &rdev)) {
        if (!real_tcsetattr) {
            errno = ENOSYS;
            return -1;
        }
        return real_tcsetattr(fd, actions, t);
    }
    unsigned long request;
    switch (actions) {
    case TCSANOW: request = TCSETS; break;
    case TCSADRAIN: request = TCSETSW; break;
    case TCSAFLUSH: request = TCSETSF; break;
    default: errno = EINVAL; return -1;
    }
    struct kernel_termios k;
    memset(&k, 0, sizeof k);
    k.c_iflag = t->c_iflag & ~GLIBC_IBAUD0;
    k.c_oflag = t->c_oflag;
    k.c_cflag = t->c_cflag;
    k.c_lflag = t->c_lflag;
    k.c_line = t->c_line;
    memcpy(k.c_cc, t->c_cc, sizeof k.c_cc);
    int result = (int)syscall(SYS_ioctl, fd, request, &k);
    if (result == 0) remember_cflag(fd, t->c_cflag);
    return result;
}
