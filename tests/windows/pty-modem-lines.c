/* Preloaded into Wine for the COM port tests: a pseudo-terminal stands in for the serial line, but it has no
 * modem-status lines, so the kernel refuses TIOCMGET on it (ENOTTY). Wine asks for the modem status each time
 * a wait for serial events (WaitCommEvent, as QSerialPort waits for received bytes) wakes up, and cancels the
 * wait when that fails: no received byte is ever reported. Here a pseudo-terminal answers TIOCMGET with all
 * lines off, as a cable without handshake lines does. Every other request goes to the C library unchanged.
 * Built without the C library's headers (a 32-bit Wine needs a 32-bit object, and the machine has no 32-bit
 * development files); its few symbols come from the C library already loaded. */
extern void *dlsym(void *handle, const char *name);
extern int *__errno_location(void);

typedef int (*ioctl_fn)(int, unsigned long, void *);

#define NEXT_OBJECT ((void *)-1L) /* RTLD_NEXT */
#define TIOCMGET 0x5415
#define ENOTTY 25

static int modem_lines_off(int result, unsigned long request, void *arg)
{
    if (result == -1 && request == TIOCMGET && *__errno_location() == ENOTTY) {
        *(int *)arg = 0;
        return 0;
    }
    return result;
}

int ioctl(int fd, unsigned long request, void *arg)
{
    static ioctl_fn next;
    if (!next)
        next = (ioctl_fn)dlsym(NEXT_OBJECT, "ioctl");
    return modem_lines_off(next(fd, request, arg), request, arg);
}

/* The name under which programs built with 64-bit time on 32-bit systems (Debian's Wine) call it. */
int __ioctl_time64(int fd, unsigned long request, void *arg)
{
    static ioctl_fn next;
    if (!next)
        next = (ioctl_fn)dlsym(NEXT_OBJECT, "__ioctl_time64");
    if (!next)
        return ioctl(fd, request, arg);
    return modem_lines_off(next(fd, request, arg), request, arg);
}
