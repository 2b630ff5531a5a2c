// The object tools of the application compiler as programs: the object dump
// (kic_dump), the C-stub generator (kic_cstub) and the object path program
// (kic_unpack). Each main is a function here so that tests reach it too.
#pragma once

int kic_dump_main(int argc, char** argv);
int kic_cstub_main(int argc, char** argv);
int kic_unpack_main(int argc, char** argv);
