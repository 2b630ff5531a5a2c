// The statement-wire peer (test/peers/sqlwire/sqlwire.py) as a child
// process over two pipes, framed [4-byte little-endian length][bytes] both
// ways: SQL_MESSAGE requests go to it and its replies come back; a frame
// starting with "{" is a JSON command (database, tables, commit, abort).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class DbdrvSqlWire {
 public:
  // Starts python3 with the peer's script (default: the source tree's).
  explicit DbdrvSqlWire(const std::string& script = "");
  ~DbdrvSqlWire();
  DbdrvSqlWire(const DbdrvSqlWire&) = delete;
  DbdrvSqlWire& operator=(const DbdrvSqlWire&) = delete;
  // The reply bytes of a request (empty when the peer has gone).
  std::string Call(const std::string& request);
  std::vector<unsigned char> Call(const std::vector<unsigned char>& request);
  void Command(const std::string& json) { Call(json); }

 private:
  bool Write(const char* p, size_t n);
  bool Read(char* p, size_t n);
  pid_t _pid = -1;
  int _to = -1;
  int _from = -1;
};

// Makes the fake driver hand its SQL_MESSAGE requests to a peer started
// now (the program does so when $DBDRV_SQLWIRE names the script).
void dbdrv_use_sqlwire(const std::string& script);
// Ends a session's transaction on the peer (its changes since the last
// end) with the driver's commit or abort; nothing without a peer. False
// when the peer could not commit them (they are dropped).
bool dbdrv_sqlwire_end_transaction(int32_t session, bool commit);
// Whether SQL messages go to a peer.
bool dbdrv_sqlwire_active();
// Points the peer at the fake driver's database (the tables of `driver`),
// instead of tables of its own; nothing without a peer.
void dbdrv_sqlwire_database(const std::string& path, const std::string& driver);
