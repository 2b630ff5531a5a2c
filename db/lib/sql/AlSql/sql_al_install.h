// Gives the base library's label and package modules (al_sql) the SQL
// engine's flat interface and the database client's session start. A
// program that links the engine calls it once at start; without it those
// modules reach no database.
#pragma once

void sql_al_install();
