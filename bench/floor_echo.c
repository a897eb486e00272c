/* The floor for a program that sleeps while idle: a bare poll()/read()/write() echo
 * over the same kind of line the door is given. The line is named as the door's
 * NATTER_COMn is: a device path (a pty), fd:N or telnet-fd:N (an inherited socket),
 * listen:[HOST:]PORT (one caller on a loopback socket) or stdio. With KEYS, a
 * terminal device standing for the sysop's keyboard, what is typed there is sent to
 * the line as well: the floor for a sysop's key reaching the caller. With -s SCREEN,
 * a second terminal standing for the sysop's console, everything sent to the line is
 * written there too: the two-screen floor, the least a program that shows each key on
 * both screens can do (SCREEN may be KEYS itself, as the sysop's terminal is both).
 * Usage: floor_echo [-s SCREEN] LINE [KEYS] */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

static int open_raw(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY);
  struct termios t;
  if (fd >= 0 && tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

static int listen_for_one(const char* address) {
  const char* colon = strrchr(address, ':');
  int port = atoi(colon != NULL ? colon + 1 : address);
  int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(s, (struct sockaddr*)&a, sizeof a) != 0 || listen(s, 1) != 0) return -1;
  int c = accept(s, NULL, NULL);
  close(s);
  return c;
}

static int write_all(int fd, const char* buffer, ssize_t n) {
  for (ssize_t done = 0; done < n;) {
    ssize_t w = write(fd, buffer + done, (size_t)(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    done += w;
  }
  return 0;
}

int main(int argc, char** argv) {
  const char* screen_path = NULL;
  if (argc >= 3 && strcmp(argv[1], "-s") == 0) {
    screen_path = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: floor_echo [-s SCREEN] LINE [KEYS]\n");
    return 2;
  }
  const char* line = argv[1];
  int in = -1, out = -1;
  if (strcmp(line, "stdio") == 0) {
    in = 0;
    out = 1;
  } else if (strncmp(line, "fd:", 3) == 0) {
    in = out = atoi(line + 3);
  } else if (strncmp(line, "telnet-fd:", 10) == 0) {
    in = out = atoi(line + 10);
  } else if (strncmp(line, "listen:", 7) == 0) {
    in = out = listen_for_one(line + 7);
  } else {
    in = out = open_raw(line);
  }
  if (in < 0) {
    perror(line);
    return 1;
  }
  const int keys = argc == 3 ? open_raw(argv[2]) : -1;
  if (argc == 3 && keys < 0) {
    perror(argv[2]);
    return 1;
  }
  const int screen = screen_path != NULL ? open_raw(screen_path) : -1;
  if (screen_path != NULL && screen < 0) {
    perror(screen_path);
    return 1;
  }
  char buffer[4096];
  for (;;) {
    struct pollfd p[2] = {{in, POLLIN, 0}, {keys, POLLIN, 0}};
    if (poll(p, keys >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return 1;
    const int from = keys >= 0 && (p[1].revents & POLLIN) ? keys : in;
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return 0;
    if (write_all(out, buffer, n) != 0) return 1;
    if (screen >= 0 && write_all(screen, buffer, n) != 0) return 1;
  }
}
