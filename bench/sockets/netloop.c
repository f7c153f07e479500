/* The plain C loops the socket benchmark measures Pemrax against: blocking sockets, one thread,
 * built natively and with mingw (Winsock, run under Wine). Prints "ms=N result=R".
 *   netloop send PORT MEGABYTES    connect, send in 64 KB pieces, close
 *   netloop recv PORT              connect, receive until the peer closes
 *   netloop rtt PORT COUNT         connect, COUNT times send one byte and receive it back
 *   netloop connects PORT COUNT    COUNT times connect and close */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
typedef int socklen_t;
static long long nowMs(void) { return GetTickCount64(); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
typedef int SOCKET;
#define closesocket close
static long long nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}
#endif

static SOCKET connectTo(int port) {
  struct sockaddr_in a;
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(0x7F000001);
  if (connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
    fprintf(stderr, "netloop: no connection to %d\n", port);
    exit(1);
  }
  return s;
}

int main(int argc, char** argv) {
  static char buffer[65536];
  long long start, total = 0;
  int port, i, n;
  SOCKET s;
#ifdef _WIN32
  WSADATA data;
  WSAStartup(MAKEWORD(2, 0), &data);
#endif
  if (argc < 3) return 2;
  port = atoi(argv[2]);
  start = nowMs();
  if (strcmp(argv[1], "send") == 0 && argc == 4) {
    long long goal = atoll(argv[3]) << 20;
    s = connectTo(port);
    while (total < goal && (n = send(s, buffer, sizeof buffer, 0)) > 0) total += n;
    closesocket(s);
  } else if (strcmp(argv[1], "recv") == 0) {
    s = connectTo(port);
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) total += n;
    closesocket(s);
  } else if (strcmp(argv[1], "rtt") == 0 && argc == 4) {
    s = connectTo(port);
    for (i = 0; i < atoi(argv[3]); i++) {
      if (send(s, buffer, 1, 0) != 1 || recv(s, buffer, 1, 0) != 1) break;
      total++;
    }
    closesocket(s);
  } else if (strcmp(argv[1], "connects") == 0 && argc == 4) {
    for (i = 0; i < atoi(argv[3]); i++) {
      s = connectTo(port);
      closesocket(s);
      total++;
    }
  } else {
    return 2;
  }
  printf("ms=%lld result=%lld\n", nowMs() - start, total);
  return 0;
}
