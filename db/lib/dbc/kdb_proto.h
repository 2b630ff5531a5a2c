// Request types of the protocol between the database client and its
// drivers: the first byte of every request, the same on both sides.
#pragma once

#include <cstdint>

enum : uint8_t {
  ATT_SERVER = 0,
  DET_SERVER = 1,
  ATT_SESSION = 2,
  DET_SESSION = 3,
  EXE_TBL_CNTR = 4,
  EXE_DB_CNTR = 5,
  EXE_SESSION = 6,
  EXE_SYSTEM = 7,
  DD_INFO_TABLE = 8,
  PERMISSION = 9,
  SQL_MESSAGE = 10,
  EXE_UPDATE = 11,
  EXE_ROW_CNTR = 12,
  SEND_COMPNR = 13,
  KDB_REQUEST_TYPES = 14,
};
