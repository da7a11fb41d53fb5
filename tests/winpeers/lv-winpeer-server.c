/* Stands in for the medium's Apache httpd on Windows. Its mode is the first
 * word of the file after -f (the server's configuration):
 *   normal    the child listens on 127.0.0.1:8081, owns a window and ends
 *             on WM_CLOSE
 *   stubborn  the same, but the child ignores WM_CLOSE
 *   dies      the server ends at once, before anything listens
 *   dies-later the child listens, then ends after a second and a half, and
 *             the server with it
 *   foreign N the log names process N instead of the real child
 * Like Apache, the first process starts a child and waits for its end; the
 * child writes "Child <pid>" to the error log given after -E. */
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *argAfter(int argc, char **argv, const char *flag)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], flag) == 0)
            return argv[i + 1];
    return NULL;
}

static int stubborn;

static LRESULT CALLBACK childWindow(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_CLOSE) {
        if (!stubborn)
            DestroyWindow(hwnd);
        return 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

static int runChild(const char *mode, const char *log, unsigned long named)
{
    stubborn = strcmp(mode, "stubborn") == 0;
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = childWindow;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "LvPeerServerChild";
    RegisterClassA(&wc);
    /* Top-level but never shown: EnumWindows lists hidden windows too. */
    if (!CreateWindowA("LvPeerServerChild", "lv-winpeer-server child", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                       NULL, NULL, wc.hInstance, NULL))
        return 12;

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 10;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8081);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || bind(s, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(s, 16) != 0)
        return 11;

    /* Named only once its window and the port are there, so whoever reads
     * the log finds a child that can take its close message. */
    FILE *lf = fopen(log, "a");
    if (lf) {
        fprintf(lf, "[notice] Child %lu: Child process is running\n",
                named ? named : (unsigned long)GetCurrentProcessId());
        fclose(lf);
    }
    if (strcmp(mode, "dies-later") == 0) {
        Sleep(1500);
        closesocket(s);
        return 0;
    }
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    closesocket(s);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 5 && strcmp(argv[1], "--child") == 0)
        return runChild(argv[2], argv[3], strtoul(argv[4], NULL, 10));

    char mode[64] = "normal";
    unsigned long foreign = 0;
    const char *conf = argAfter(argc, argv, "-f");
    FILE *cf = conf ? fopen(conf, "r") : NULL;
    if (cf) {
        if (fscanf(cf, "%63s %lu", mode, &foreign) < 1)
            strcpy(mode, "normal");
        fclose(cf);
    }
    if (strcmp(mode, "dies") == 0)
        return 3;

    const char *log = argAfter(argc, argv, "-E");
    if (!log)
        return 5;
    FILE *lf = fopen(log, "a");
    if (lf) {
        fprintf(lf, "[notice] Apache/2.2 (Win32) PHP/5 configured -- resuming normal operations\n");
        fprintf(lf, "[notice] Server built: stand-in\n");
        fclose(lf);
    }
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, sizeof self);
    char cmd[2 * MAX_PATH + 100];
    snprintf(cmd, sizeof cmd, "\"%s\" --child %s \"%s\" %lu", self, mode, log,
             strcmp(mode, "foreign") == 0 ? foreign : 0UL);
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(NULL, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return 4;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    return 0;
}
