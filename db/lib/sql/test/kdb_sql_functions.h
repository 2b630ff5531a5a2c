// Every function of the client's interface to the SQL engine
// (db/lib/dbc/kdb_sql.h), each taken with its declared type. A program that
// uses this list links only when every function is defined, and defined with
// exactly the declared signature (another signature is an overload, which
// makes the address ambiguous). The engine's test fixture and the test of
// the engine with the real client both use it.
#pragma once

#include "db/lib/dbc/kdb_sql.h"

namespace kdb_sql_check {

template <class F>
const void* address(F* f) {
  return reinterpret_cast<const void*>(f);
}

inline const void* const functions[] = {
    address<decltype(read_driver_for_table)>(&read_driver_for_table),
    address<decltype(compare_single_spec)>(&compare_single_spec),
    address<decltype(kdb_sql_get_server)>(&kdb_sql_get_server),
    address<decltype(kdb_sql_commu_packets)>(&kdb_sql_commu_packets),
    address<decltype(kdb_sql_session_id)>(&kdb_sql_session_id),
    address<decltype(kdb_sql_session_server)>(&kdb_sql_session_server),
    address<decltype(kdb_sql_server_serial)>(&kdb_sql_server_serial),
    address<decltype(kdb_set_sql_packet_handler)>(&kdb_set_sql_packet_handler),
    address<decltype(kdb_set_sql_end_handlers)>(&kdb_set_sql_end_handlers),
    address<decltype(kdb_set_sql_statement_handlers)>(&kdb_set_sql_statement_handlers),
    address<decltype(kdb_send_dd_to_server)>(&kdb_send_dd_to_server),
    address<decltype(kdb_get_default_query_timeout)>(&kdb_get_default_query_timeout),
    address<decltype(dbc_get_perm_from_role)>(&dbc_get_perm_from_role),
    address<decltype(kdb_get_refs_off)>(&kdb_get_refs_off),
    address<decltype(flush_updates)>(&flush_updates),
};

}  // namespace kdb_sql_check
