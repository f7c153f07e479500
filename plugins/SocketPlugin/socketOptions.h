// Socket options by name, and the dump of the live sockets.
#pragma once

// One row of the option table. The levels and numbers are Winsock version 1's; the headless
// host translates them to its own.
struct SocketOptionRow {
  const char* name;
  int level;
  int number;
  int kind;
};

constexpr int optionKindInteger = 1;      // a 4-byte integer
constexpr int optionKindMembership = 100; // 8 bytes: group address, interface address
constexpr int optionLevelSocket = 0xFFFF;
constexpr int optionLevelIp = 0;
constexpr int optionLevelTcp = 6;

extern const SocketOptionRow socketOptionTable[17];
// The row of that name (bytes, not terminated), or null.
const SocketOptionRow* findSocketOption(const char* name, int length);
