/* floor_recv: the floor for a recorder's cost. RTSP over TCP (DESCRIBE, SETUP of the
 * first media, PLAY) for every URL, then one epoll loop for all cameras that writes
 * the interleaved bytes as they come to one file per camera. Same socket settings as
 * camlink (1 MB receive buffer, 32 KB low-water mark). Nothing is parsed after PLAY.
 *
 *   floor_recv --seconds S --out DIR URL...
 *
 * Prints one JSON line: {"cameras": N, "bytes": B, "playing": P}.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kLowWater = 32 * 1024, kRcvBuf = 1 << 20, kChunk = 256 * 1024, kKeepAliveS = 20 };

struct camera {
    char url[512];
    int fd;
    int out;
    int cseq;
    char session[128];
    long long bytes;
};

static volatile sig_atomic_t stopping;
static void on_signal(int sig) {
    (void)sig;
    stopping = 1;
}

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* rtsp://host[:port]/path -> host, port */
static int parse_url(const char* url, char* host, size_t hostLen, char* port, size_t portLen) {
    const char* p = strstr(url, "://");
    if (p == NULL) return -1;
    p += 3;
    const char* at = strchr(p, '@');
    const char* slash = strchr(p, '/');
    if (at != NULL && (slash == NULL || at < slash)) p = at + 1;
    size_t n = slash != NULL ? (size_t)(slash - p) : strlen(p);
    const char* colon = memchr(p, ':', n);
    size_t hn = colon != NULL ? (size_t)(colon - p) : n;
    if (hn == 0 || hn >= hostLen) return -1;
    memcpy(host, p, hn);
    host[hn] = 0;
    if (colon != NULL) {
        size_t pn = n - hn - 1;
        if (pn == 0 || pn >= portLen) return -1;
        memcpy(port, colon + 1, pn);
        port[pn] = 0;
    } else {
        snprintf(port, portLen, "554");
    }
    return 0;
}

static int dial(const char* host, const char* port) {
    struct addrinfo hints = {0}, *res = NULL;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, port, &hints, &res) != 0) return -1;
    int fd = -1;
    for (struct addrinfo* a = res; a != NULL && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) return -1;
    int one = 1, rcvbuf = kRcvBuf;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    return fd;
}

static int send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

/* One request, its answer's head and body (blocking). Returns the status code or -1;
 * bytes read past the answer (media after PLAY) are left in *extra / *extraLen. */
static int request(struct camera* c, const char* method, const char* url, const char* headers,
                   char* answer, size_t answerSize, size_t* answerLen, char* extra,
                   size_t* extraLen) {
    char req[2048], session[160] = "";
    if (c->session[0] != 0) snprintf(session, sizeof session, "Session: %s\r\n", c->session);
    int n = snprintf(req, sizeof req,
                     "%s %s RTSP/1.0\r\nCSeq: %d\r\nUser-Agent: floor_recv\r\n%s%s\r\n", method,
                     url, ++c->cseq, session, headers);
    if (n <= 0 || (size_t)n >= sizeof req || send_all(c->fd, req, (size_t)n) != 0) return -1;
    size_t have = 0;
    for (;;) {
        char* end = have > 0 ? memmem(answer, have, "\r\n\r\n", 4) : NULL;
        if (end != NULL) {
            size_t head = (size_t)(end - answer) + 4;
            size_t body = 0;
            const char* cl = strcasestr(answer, "\r\nContent-Length:");
            if (cl != NULL && cl < end) body = (size_t)strtoul(cl + 17, NULL, 10);
            if (have >= head + body) {
                *answerLen = head + body;
                *extraLen = have - head - body;
                memcpy(extra, answer + head + body, *extraLen);
                answer[head + body] = 0;
                return (int)strtol(answer + 9, NULL, 10);
            }
        }
        if (have + 1 >= answerSize) return -1;
        ssize_t r = recv(c->fd, answer + have, answerSize - 1 - have, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        have += (size_t)r;
        answer[have] = 0;
    }
}

/* The control URL of the first media section of an SDP. */
static void media_control(const char* base, const char* sdp, char* out, size_t outSize) {
    const char* m = strstr(sdp, "\nm=");
    const char* a = m != NULL ? strstr(m, "\na=control:") : NULL;
    if (a == NULL) {
        snprintf(out, outSize, "%s", base);
        return;
    }
    a += 11;
    size_t n = strcspn(a, "\r\n");
    if (n >= 7 && strncmp(a, "rtsp://", 7) == 0) {
        snprintf(out, outSize, "%.*s", (int)n, a);
    } else if (n == 1 && a[0] == '*') {
        snprintf(out, outSize, "%s", base);
    } else {
        size_t bl = strlen(base);
        snprintf(out, outSize, "%s%s%.*s", base, bl > 0 && base[bl - 1] == '/' ? "" : "/", (int)n,
                 a);
    }
}

static int write_all(struct camera* c, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(c->out, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        size -= (size_t)n;
        c->bytes += n;
    }
    return 0;
}

static int start_camera(struct camera* c, const char* url, const char* folder, int index) {
    char host[256], port[16], path[1024];
    static char answer[65536], extra[65536];
    size_t answerLen = 0, extraLen = 0;
    snprintf(c->url, sizeof c->url, "%s", url);
    c->fd = c->out = -1;
    if (parse_url(url, host, sizeof host, port, sizeof port) != 0) return -1;
    if ((c->fd = dial(host, port)) < 0) return -1;
    if (request(c, "DESCRIBE", url, "Accept: application/sdp\r\n", answer, sizeof answer,
                &answerLen, extra, &extraLen) != 200)
        return -1;
    char base[512], control[1024];
    const char* cb = strcasestr(answer, "\r\nContent-Base:");
    if (cb != NULL) {
        cb += 15;
        while (*cb == ' ') ++cb;
        snprintf(base, sizeof base, "%.*s", (int)strcspn(cb, "\r\n"), cb);
    } else {
        snprintf(base, sizeof base, "%s", url);
    }
    media_control(base, answer, control, sizeof control);
    if (request(c, "SETUP", control, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", answer,
                sizeof answer, &answerLen, extra, &extraLen) != 200)
        return -1;
    const char* s = strcasestr(answer, "\r\nSession:");
    if (s == NULL) return -1;
    s += 10;
    while (*s == ' ') ++s;
    snprintf(c->session, sizeof c->session, "%.*s", (int)strcspn(s, ";\r\n"), s);
    if (request(c, "PLAY", base, "Range: npt=0.000-\r\n", answer, sizeof answer, &answerLen, extra,
                &extraLen) != 200)
        return -1;
    snprintf(path, sizeof path, "%s/cam%02d.rtp", folder, index + 1);
    c->out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (c->out < 0 || write_all(c, extra, extraLen) != 0) return -1;
    int low = kLowWater;
    setsockopt(c->fd, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof low);
    fcntl(c->fd, F_SETFL, fcntl(c->fd, F_GETFL) | O_NONBLOCK);
    return 0;
}

/* OPTIONS as keep-alive; its answer lands in the file among the media. */
static void keep_alive(struct camera* c) {
    char req[512];
    int n = snprintf(req, sizeof req, "OPTIONS %s RTSP/1.0\r\nCSeq: %d\r\nSession: %s\r\n\r\n",
                     c->url, ++c->cseq, c->session);
    if (n > 0) (void)send(c->fd, req, (size_t)n, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int main(int argc, char** argv) {
    double seconds = 60;
    const char* folder = ".";
    int first = 1;
    for (; first + 1 < argc && strncmp(argv[first], "--", 2) == 0; first += 2) {
        if (strcmp(argv[first], "--seconds") == 0)
            seconds = atof(argv[first + 1]);
        else if (strcmp(argv[first], "--out") == 0)
            folder = argv[first + 1];
    }
    int count = argc - first;
    if (count <= 0) {
        fprintf(stderr, "usage: floor_recv --seconds S --out DIR URL...\n");
        return 2;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGPIPE, SIG_IGN);
    struct camera* cams = calloc((size_t)count, sizeof *cams);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    int playing = 0;
    for (int i = 0; i < count; ++i) {
        if (start_camera(&cams[i], argv[first + i], folder, i) != 0) {
            fprintf(stderr, "floor_recv: %s: no stream\n", argv[first + i]);
            if (cams[i].fd >= 0) close(cams[i].fd);
            cams[i].fd = -1;
            continue;
        }
        struct epoll_event ev = {.events = EPOLLIN, .data.ptr = &cams[i]};
        epoll_ctl(ep, EPOLL_CTL_ADD, cams[i].fd, &ev);
        ++playing;
    }
    static char buf[kChunk];
    const double end = now_s() + seconds;
    double nextKeepAlive = now_s() + kKeepAliveS;
    struct epoll_event events[64];
    while (!stopping && now_s() < end) {
        int n = epoll_wait(ep, events, 64, 100);
        for (int i = 0; i < n; ++i) {
            struct camera* c = events[i].data.ptr;
            ssize_t r = recv(c->fd, buf, sizeof buf, 0);
            if (r > 0) {
                if (write_all(c, buf, (size_t)r) != 0) stopping = 1;
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, NULL);
                close(c->fd);
                c->fd = -1;
                --playing;
            }
        }
        if (now_s() >= nextKeepAlive) {
            for (int i = 0; i < count; ++i)
                if (cams[i].fd >= 0) keep_alive(&cams[i]);
            nextKeepAlive += kKeepAliveS;
        }
    }
    long long total = 0;
    for (int i = 0; i < count; ++i) {
        total += cams[i].bytes;
        if (cams[i].fd >= 0) close(cams[i].fd);
        if (cams[i].out >= 0) close(cams[i].out);
    }
    printf("{\"cameras\": %d, \"bytes\": %lld, \"playing\": %d}\n", count, total, playing);
    free(cams);
    return 0;
}
